/*
 * Carries the content through one descriptor and one ok flag: after a failed step the later ones
 * are skipped, except closing, and the temporary file is removed.
 */
#include "device/base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quenza {

bool writeFileAtomically(const std::string& path, const std::string& content) {
    if (path.empty()) {
        return false;
    }
    // mkstemp fills in the six X characters in place, so it needs a writable, NUL-terminated copy
    // of the name.
    std::vector<char> temporary(path.begin(), path.end());
    const std::string suffix = ".tmp-XXXXXX";
    temporary.insert(temporary.end(), suffix.begin(), suffix.end());
    temporary.push_back('\0');
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    // Keep the permissions of the file being replaced.
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0) {
        fchmod(fd, existing.st_mode & 07777);
    } else {
        fchmod(fd, 0644);
    }
    bool ok = true;
    std::size_t written = 0;
    while (ok && written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        // An interrupted write stored nothing, so the same range is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        if (ok) {
            written += static_cast<std::size_t>(n);
        }
    }
    ok = ok && fsync(fd) == 0;
    // close stands first so that the descriptor is released even when an earlier step failed.
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(temporary.data(), path.c_str()) == 0;
    if (!ok) {
        unlink(temporary.data());
    }
    return ok;
}

}  // namespace quenza
