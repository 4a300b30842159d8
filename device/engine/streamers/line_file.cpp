/*
 * Appends text lines to one open file and copies what it holds into a new file once the old one
 * has lost its name. The constructor gets the open descriptor, write() sends text to it and
 * moveInto() swaps it for that of a complete copy. fileLength follows each of these steps, because
 * write() works out from it where to cut off a half-written line. remake() chooses the paths to
 * try and their order, while moveInto() does the work for one path and leaves the object as it was
 * when that fails.
 */
#include "device/engine/streamers/line_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "device/base/file_locations.hpp"
#include "device/engine/recording_file.hpp"

namespace quenza {

namespace {

std::uint64_t fileSize(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

long systemWrite(int fd, const char* bytes, std::size_t size) { return ::write(fd, bytes, size); }

// Read too: a file deleted while recording is copied back out of it.
constexpr int OPEN_FLAGS = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC;

}  // namespace

LineFile::LineFile(std::string path, bool createNew) : filePath(std::move(path)), writeFunction(systemWrite) {
    int flags = OPEN_FLAGS;
    if (createNew) {
        flags |= O_EXCL;
    }
    fd = ::open(filePath.c_str(), flags, 0666);
    // errno is taken before fileSize() makes another system call that could change it.
    openErrno = fd < 0 ? errno : 0;
    fileLength = fd >= 0 ? fileSize(fd) : 0;
}

LineFile::~LineFile() { close(); }

void LineFile::close() {
    if (fd >= 0) {
        ::close(fd);
        // A second close, such as the destructor's after an explicit one, must find -1: by then
        // the system may have given the old number to another file.
        fd = -1;
    }
}

bool LineFile::isEmpty() const {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_size == 0;
}

// A regular file open here whose last name is gone (it or its folder was deleted).
bool LineFile::hasLostItsName() const {
    struct stat info {};
    return fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 0;
}

LineFile::Written LineFile::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const long written = writeFunction(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            Written outcome;
            // A write that returns 0 sets no errno, and repeating it could go on forever, so it
            // ends as EIO.
            outcome.error = written < 0 ? errno : EIO;
            // What reached the file past its last newline is half a line: cut
            // it off, or the next line would be glued onto it.
            const std::size_t lastNewline = done == 0 ? std::string::npos : text.rfind('\n', done - 1);
            // With fileLength 4 and 6 bytes of "a,1\nb,2\n" stored, the search from index 5 finds
            // the newline at 3, so 4 bytes are kept and the file is cut to 8. With nothing stored
            // the search is skipped: done - 1 would wrap round and find a newline that never
            // reached the file.
            const std::size_t kept = lastNewline == std::string::npos ? 0 : lastNewline + 1;
            if (kept < done && ::ftruncate(fd, static_cast<off_t>(fileLength + kept)) != 0) {
                outcome.cutBackError = errno;
            }
            fileLength += kept;
            outcome.bytes = kept;
            return outcome;
        }
        done += static_cast<std::size_t>(written);
    }
    fileLength += done;
    return Written{done, 0, 0};
}

LineFile::Remaking LineFile::remake() {
    Remaking outcome;
    const std::filesystem::path lost(filePath);
    const std::string folder = lost.parent_path().string();
    const std::string name = lost.filename().string();
    int error = 0;
    if (moveInto(filePath, error, outcome.failedCopies)) {
        outcome.result = Remade::AtItsPath;
        return outcome;
    }
    // Taken now, because the attempts below overwrite `error` while the caller is to learn why the
    // file's own path failed.
    outcome.reason = std::strerror(error);
    // Whatever now has the name is not ours; the folder takes files.
    if (error == EEXIST && moveInto(recording_file::withFreshTag(folder, name), error, outcome.failedCopies)) {
        outcome.result = Remade::UnderAFreshTag;
        return outcome;
    }
    const std::string fallback = locations::defaultRecordingsFolder();
    if (fallback.empty() ||
        std::filesystem::path(fallback).lexically_normal() == lost.parent_path().lexically_normal()) {
        return outcome;
    }
    if (moveInto(recording_file::withFreshTag(fallback, name), error, outcome.failedCopies)) {
        outcome.result = Remade::UnderAFreshTag;
    }
    return outcome;
}

bool LineFile::moveInto(const std::string& path, int& error, std::vector<FailedCopy>& failedCopies) {
    std::error_code ignored;
    // A folder that cannot be made shows up as the errno of the open below, so this error is not
    // needed.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    // Never over an existing file: whatever has that name is not ours.
    const int fresh = ::open(path.c_str(), OPEN_FLAGS | O_EXCL, 0666);
    if (fresh < 0) {
        error = errno;
        return false;
    }
    std::vector<char> buffer(1 << 16);
    off_t offset = 0;
    error = 0;
    while (error == 0) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            error = got == 0 ? 0 : errno;
            break;
        }
        for (ssize_t put = 0; put < got && error == 0;) {
            const ssize_t wrote = ::write(fresh, buffer.data() + put, static_cast<std::size_t>(got - put));
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                error = wrote < 0 ? errno : EIO;
            } else {
                put += wrote;
            }
        }
        // Ends as the number of bytes copied, which becomes the new fileLength.
        offset += error == 0 ? got : 0;
    }
    if (error != 0) {
        failedCopies.push_back(FailedCopy{path, error});
        ::close(fresh);
        ::unlink(path.c_str());
        return false;
    }
    ::close(fd);
    // The old descriptor goes only after a complete copy, since closing it drops the lines of a
    // nameless file. fd passes straight from one open number to the next, so isOpen() on another
    // thread stays true throughout.
    fd = fresh;
    fileLength = static_cast<std::uint64_t>(offset);
    filePath = path;
    return true;
}

}  // namespace quenza
