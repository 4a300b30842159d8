#include "device/testing/read_only_mount.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

namespace quenza::testing {

bool onReadOnlyMount(const std::string& folder, const std::function<void()>& body, std::string& why) {
    std::filesystem::create_directories(folder);
    bool ran = false;
    std::exception_ptr failure;
    // A mount namespace belongs to the thread that unshared it; when the
    // thread ends, the namespace and its mount end with it.
    std::thread([&] {
        if (::unshare(CLONE_NEWNS) != 0) {
            why = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return;
        }
        // Nothing mounted here may reach the namespace it came from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = std::string("mounts could not be made private: ") + std::strerror(errno);
            return;
        }
        if (::mount("quenza-read-only", folder.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k") != 0) {
            why = std::string("no read-only mount: ") + std::strerror(errno);
            return;
        }
        ran = true;
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return ran;
}

}  // namespace quenza::testing
