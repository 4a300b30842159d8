#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/application_config.hpp"
#include "src/assets/asset_source.hpp"
#include "src/window/permissions.hpp"

namespace quenza::window {

// Everything fixed about the application, built once before the shell runs
// and read-only afterwards, so any thread may read it.
struct ApplicationContext {
    config::ApplicationConfig config;
    config::PackageInfo package;
    PermissionAuthority permissions;
    const std::array<std::uint8_t, 4096>* defaultIcon = nullptr;  // borrowed constant data
    std::shared_ptr<const assets::AssetSource> assets;
};

// Puts the context together in order: configuration, package information,
// permissions, then the record. Throws when a built-in value does not parse.
ApplicationContext buildApplicationContext(std::shared_ptr<const assets::AssetSource> assets);

// Builds the context on a thread of its own with an 8 MiB stack and waits for
// it. A thread that cannot be started, or a build that fails, ends the process:
// the latter with a line on standard error and exit status 101.
ApplicationContext buildApplicationContextOnOwnThread(std::shared_ptr<const assets::AssetSource> assets);

// The thread part on its own, for tests: runs `work` on a new thread with a
// stack of `stackBytes`; false when no such thread could be started.
// `error`, when given, receives the system's error number when the thread
// cannot be started.
bool runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& work, int* error = nullptr);
// "unable to create thread with 8MiB stack: " and the system's text for `error`.
std::string contextThreadFailure(int error);

}  // namespace quenza::window
