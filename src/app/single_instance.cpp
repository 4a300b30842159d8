/*
 * Keeps a second instance from starting by means of an flock on a per-user file. instanceLockPath
 * picks the file, and takeInstanceLock answers false only if the lock is held elsewhere; other
 * failures print a line and answer true.
 */
#include "src/app/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "config/app_identity.hpp"
#include "device/base/file_locations.hpp"

namespace quenza::app {

std::string instanceLockPath() {
    const std::string name = std::string(IDENTIFIER) + ".lock";
    std::error_code error;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative path is passed over, and the error_code overload turns a failed check into false
    // instead of an exception.
    if (runtime != nullptr && runtime[0] == '/' && std::filesystem::is_directory(runtime, error)) {
        return std::string(runtime) + "/" + name;
    }
    const std::string state = locations::stateHome();
    return state.empty() ? std::string() : state + "/" + name;
}

bool takeInstanceLock(const std::string& path) {
    const auto goOnWithout = [&path](const char* reason) {
        std::fprintf(stderr, "cannot take the instance lock %s: %s; starting without it\n", path.c_str(), reason);
        return true;
    };
    if (path.empty()) return goOnWithout("no folder for it");
    std::error_code error;
    // The error is not looked at: if the folder is still missing, open fails and gives the reason.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    // Never closed: the lock lasts as long as the process (or its image).
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return goOnWithout(std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    // Saved first, because close may overwrite errno.
    const int reason = errno;
    close(fd);
    if (reason == EWOULDBLOCK) return false;
    return goOnWithout(std::strerror(reason));
}

}  // namespace quenza::app
