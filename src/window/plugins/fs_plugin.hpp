#pragma once

#include "src/window/command_router.hpp"
#include "src/window/fs_scope.hpp"

namespace quenza::window::plugins {

// The file-system commands. Every path is resolved and checked against the
// group scope first, and the command then acts on the resolved path, so a
// link swapped in later cannot lead it elsewhere. Stateless apart from the
// immutable scope, so any command thread may call it.
class FsPlugin {
public:
    explicit FsPlugin(FsScope scope) : scope_(std::move(scope)) {}
    CommandResult run(const std::string& command, const nlohmann::json& args) const;
    void registerWith(CommandRouter& router) const;

private:
    std::string checkedPath(const nlohmann::json& args, const char* pathKey, const char* baseKey) const;
    FsScope scope_;
};

}  // namespace quenza::window::plugins
