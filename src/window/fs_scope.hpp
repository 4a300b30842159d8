#pragma once

#include <optional>
#include <string>

#include "src/window/permissions.hpp"

namespace quenza::window {

// Resolves `path` like realpath(3), but also for paths whose tail does not
// exist yet: "." and ".." are applied, and every symbolic link met on the way
// (dangling ones too) is followed. Relative paths are taken from "/".
// Nothing when links loop.
std::optional<std::string> resolveRealPath(const std::string& path);

struct ScopeDecision {
    bool allowed = false;
    std::string resolvedPath;  // what the command must act on when allowed
    std::string error;         // "forbidden path: <path>" when not
};

// The file-system scope of the plug-in group: allow and deny lists of
// {"path": pattern} objects. Patterns begin with a folder variable ($APPDATA,
// $DESKTOP, $HOME) or "/", followed by a glob. Folder variables are read from
// the environment at each check, so tests may move HOME.
class FsScope {
public:
    explicit FsScope(GroupScope scope);
    ScopeDecision check(const std::string& path) const;

private:
    GroupScope scope_;
};

}  // namespace quenza::window
