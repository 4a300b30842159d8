/*
 * Appends log lines to a file through a POSIX descriptor and moves on to numbered sibling files
 * once the size limit is reached. log does the work under the mutex: it reopens a closed file,
 * writes the line and at regular line counts calls checkRotation, which calls rotateLogFile when
 * the file is full. The private helpers take no lock themselves and rely on the caller holding it,
 * or on the constructor running alone. basePath_ stays as given and shapes the numbered names,
 * while currentPath_ follows the file in use. The logger's own troubles go to standard error, so
 * reporting them cannot call back into it.
 */
#include "device/logging/file_logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "device/base/time_texts.hpp"

namespace fs = std::filesystem;

namespace quenza {
namespace {

// Lines written by all file sinks of the process; 64-bit so it never wraps.
std::uint64_t logCounter = 0;

void toStderr(const std::string& text) { std::cerr << text << std::endl; }

// Log files are plain files: a link or a special file is never appended to.
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;

// A numbered log file name is exactly prefix + decimal digits + extension.
bool parseNumberedName(const std::string& name, const std::string& prefix, const std::string& extension,
                       std::string& numberText) {
    // At least one character must remain between prefix and extension. "app.log" with "app." and
    // ".log" has 7 characters against 4 + 4, so it is refused; otherwise the two parts would share
    // a dot.
    if (name.size() <= prefix.size() + extension.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        return false;
    }
    // "app.12.log" leaves 10 - 4 - 4 = 2 characters, "12". Whether they are digits is decided by
    // the caller.
    numberText = name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
    return true;
}

}  // namespace

FileLogger::FileLogger(const std::string& basePath, std::uint64_t sizeLimit)
    : basePath_(basePath), currentPath_(basePath), sizeLimit_(sizeLimit) {
    try {
        const fs::path path(basePath_);
        if (path.has_parent_path() && !fs::exists(path.parent_path())) {
            fs::create_directories(path.parent_path());
        }
        std::error_code sizeError;
        if (fs::exists(path)) {
            const std::uint64_t size = fs::file_size(path, sizeError);
            if (sizeError) {
                toStderr("Could not check existing log file size");
            } else {
                toStderr("Existing log file size at startup: " + std::to_string(size) +
                         " bytes (limit: " + std::to_string(sizeLimit_) + " bytes)");
                if (size >= sizeLimit_) {
                    toStderr("Rotating log file at startup due to file size");
                    if (!openAppend(basePath_)) {
                        throw std::runtime_error("Failed to open log file for rotation: " + basePath_);
                    }
                    // rotateLogFile writes its own first line when it switches files, so the
                    // return skips the usual start line.
                    rotateLogFile();
                    return;
                }
            }
        }
        if (!openAppend(basePath_)) {
            throw std::runtime_error("Failed to open log file: " + basePath_);
        }
        writeRaw(nowAsIsoString() + " - === Logging started ===\n");
    } catch (const std::exception& error) {
        toStderr(std::string("FileLogger initialization error: ") + error.what());
        // The destructor does not run when a constructor throws, so the descriptor has to be
        // closed here.
        closeFile();
        throw;
    } catch (...) {
        toStderr("Unknown error during FileLogger initialization");
        closeFile();
        throw;
    }
}

FileLogger::~FileLogger() {
    try {
        std::lock_guard lock(mutex_);
        // The descriptor is negative when the last attempt to open a file failed, and then there
        // is nowhere to write the closing line.
        if (fd_ >= 0) {
            writeRaw(nowAsIsoString() + " - === Logging ended ===\n");
            closeFile();
        }
    } catch (...) {
    }
}

std::string FileLogger::currentFilePath() const {
    // Rotation on another thread can replace the string, so it is copied under the lock.
    std::lock_guard lock(mutex_);
    return currentPath_;
}

void FileLogger::resetLineCounterForTests() { logCounter = 0; }

// The previous file is closed first, so after a failure no file is open and fd_ is negative.
bool FileLogger::openAppend(const std::string& path) {
    closeFile();
    fd_ = ::open(path.c_str(), kAppendFlags | O_CREAT, 0644);
    return fd_ >= 0;
}

// O_EXCL makes the open fail with EEXIST if the name is taken, even by a link. The retry loop in
// rotateLogFile depends on that error code.
bool FileLogger::openNew(const std::string& path) {
    closeFile();
    fd_ = ::open(path.c_str(), kAppendFlags | O_CREAT | O_EXCL, 0644);
    return fd_ >= 0;
}

void FileLogger::closeFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Marks the file as closed, which makes a second call harmless and tells log to reopen.
        fd_ = -1;
    }
}

// write may accept only part of the text, so the loop continues from what has been written and
// repeats a call interrupted by a signal. After a false return, part of the line may already be in
// the file.
bool FileLogger::writeRaw(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void FileLogger::log(const LogLevel& level, const std::string& message) {
    std::lock_guard lock(mutex_);
    try {
        // A file lost in a failed rotation is retried with the next message. If that fails too,
        // this message is dropped.
        if (fd_ < 0) {
            toStderr("Log file not open, attempting to reopen: " + currentPath_);
            if (!openAppend(currentPath_)) {
                toStderr("Failed to reopen log file: " + currentPath_);
                return;
            }
            toStderr("Successfully reopened log file");
        }
        std::string line = formatLogLine(level, message);
        line += '\n';
        if (!writeRaw(line)) {
            toStderr(std::string("Error logging message: ") + std::strerror(errno));
        }
        ++logCounter;
        // Looking at the size only at multiples saves a file system call per line; in between, the
        // file can grow past the limit.
        if (logCounter % kLinesBetweenSizeChecks == 0) {
            toStderr("Checking log file size after " + std::to_string(logCounter) + " entries");
            checkRotation();
        }
    } catch (const std::exception& error) {
        toStderr(std::string("Error logging message: ") + error.what());
    } catch (...) {
        toStderr("Unknown error during logging");
    }
}

void FileLogger::logFiltered(bool passes, LogLevel level, const std::string& message) {
    if (!passes) {
        return;
    }
    try {
        // log handles its own errors except a failure to take the mutex, which is caught here.
        log(level, message);
    } catch (const std::exception& error) {
        toStderr("Error logging " + levelName(level) + " message: " + error.what());
    }
}

void FileLogger::logInfo(const std::string& message) { logFiltered(passesInfo(), LogLevel::INFO, message); }
void FileLogger::logDebug(const std::string& message) { logFiltered(passesDebug(), LogLevel::DEBUG, message); }
void FileLogger::logTrace(const std::string& message) { logFiltered(passesTrace(), LogLevel::TRACE, message); }

void FileLogger::checkRotation() {
    try {
        if (fd_ < 0) {
            return;
        }
        std::error_code error;
        // The path is asked first. If that fails, for example because the file was deleted while
        // open, the descriptor still gives the size. The error value of file_size is a huge
        // number, so it must be replaced before the comparison.
        std::uint64_t size = fs::file_size(currentPath_, error);
        const bool fromFile = !error;
        if (!fromFile) {
            struct stat info {};
            size = ::fstat(fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
        }
        if (size == 0) {
            return;
        }
        if (fromFile) {
            toStderr("Current log file size: " + std::to_string(size) + " bytes (limit: " +
                     std::to_string(sizeLimit_) + " bytes)");
        }
        // Reaching the limit exactly is enough: with a limit of 100 bytes, 99 stays and 100
        // rotates.
        if (size < sizeLimit_) {
            return;
        }
        toStderr("Log file size (" + std::to_string(size) + " bytes) exceeds limit (" + std::to_string(sizeLimit_) +
                 " bytes). Rotating.");
        rotateLogFile();
    } catch (...) {
        toStderr("Failed to check or perform log rotation");
    }
}

// Tries three targets in turn: the highest numbered file if it still has room, a new file with the
// next number, and finally the current file again. Older files are neither renamed nor deleted.
void FileLogger::rotateLogFile() {
    try {
        closeFile();
        const fs::path base(basePath_);
        const std::string stem = base.stem().string();
        // For "logs/app.log" this gives stem "app", extension ".log" and names such as
        // "logs/app.1.log". A base of "app" has no extension and also yields "app.1.log".
        const std::string extension = base.has_extension() ? base.extension().string() : ".log";
        const fs::path folder = base.has_parent_path() ? base.parent_path() : fs::current_path();
        const std::string prefix = stem + ".";
        toStderr("Looking for existing log files with prefix: " + prefix);

        std::uint64_t nextNumber = 1;
        std::string highestFile;
        std::uint64_t highestSize = 0;
        try {
            for (const auto& entry : fs::directory_iterator(folder)) {
                // Links are never taken up: appending through one would write elsewhere.
                if (!fs::is_regular_file(entry.symlink_status())) {
                    continue;
                }
                const std::string name = entry.path().filename().string();
                toStderr("  Checking file: " + name);
                std::string numberText;
                if (!parseNumberedName(name, prefix, extension, numberText)) {
                    continue;
                }
                toStderr("    Found number: " + numberText);
                std::uint64_t number = 0;
                const auto* first = numberText.data();
                const auto* last = first + numberText.size();
                const auto [end, parseError] = std::from_chars(first, last, number);
                // The whole text must be a number, so "12a" is refused, as is a value too large
                // for 64 bits. The maximum value is excluded because adding 1 would wrap to 0.
                if (parseError != std::errc() || end != last || number == UINT64_MAX) {
                    toStderr("    Error parsing file number: not a file number: " + numberText);
                    continue;
                }
                // Works in whatever order the directory is listed. With numbers 1 and 3 the next
                // is 4 and file 3 is the candidate for reuse; the gap at 2 is not filled.
                if (number >= nextNumber) {
                    nextNumber = number + 1;
                    highestFile = (folder / name).string();
                    toStderr("    Updated next file number to: " + std::to_string(nextNumber));
                    std::error_code sizeError;
                    highestSize = fs::file_size(entry.path(), sizeError);
                    if (sizeError) {
                        toStderr("    Could not get file size for: " + highestFile);
                        // A size that cannot be read counts as full, so this file is not reused
                        // and a new one is created.
                        highestSize = sizeLimit_;
                    } else {
                        toStderr("    Highest numbered file size: " + std::to_string(highestSize) + " bytes");
                    }
                }
            }
        } catch (const std::exception& error) {
            toStderr(std::string("Error scanning directory for log files: ") + error.what());
            // Numbering starts again from 1; names already taken are then stepped over by the
            // creation loop below.
            nextNumber = 1;
        }

        if (!highestFile.empty() && highestSize < sizeLimit_) {
            toStderr("Using existing log file that is below size limit: " + highestFile + " (" +
                     std::to_string(highestSize) + " bytes)");
            if (openAppend(highestFile)) {
                currentPath_ = highestFile;
                writeRaw(nowAsIsoString() + " - Log file reused (previous file reached 256MB)\n");
                toStderr("Reusing log file: " + highestFile);
                return;
            }
            toStderr("Failed to open existing log file: " + highestFile);
        }

        const std::string stemPath = (folder / stem).string();
        std::string newPath = stemPath + "." + std::to_string(nextNumber) + extension;
        toStderr("Creating new log file: " + newPath);
        // A name taken by something that is not a numbered log file is skipped.
        bool opened = openNew(newPath);
        // Only a taken name is worth another try; other errors end the loop at once. With the
        // first attempt, at most 101 numbers are tried.
        for (int attempt = 0; !opened && errno == EEXIST && attempt < 100; ++attempt) {
            newPath = stemPath + "." + std::to_string(++nextNumber) + extension;
            toStderr("Creating new log file: " + newPath);
            opened = openNew(newPath);
        }
        if (opened) {
            // Set only after the open succeeded, so the fallback below still knows the previous
            // file.
            currentPath_ = newPath;
            writeRaw(nowAsIsoString() + " - Log file rotated (previous file reached 256MB)\n");
            toStderr("Log rotated to " + newPath);
            return;
        }
        toStderr("Failed to open new log file, reopening: " + currentPath_);
        // The file was closed at the start, so logging would stop without this. Append mode keeps
        // its contents, and a later size check can try the rotation again.
        openAppend(currentPath_);
        toStderr("Failed to rotate log to " + newPath + ", reopened " + currentPath_);
    } catch (const std::exception& error) {
        toStderr(std::string("Error rotating log file: ") + error.what());
        // The exception may have come after a file was opened, so the old one is reopened only if
        // none is open.
        if (fd_ < 0 && !openAppend(currentPath_)) {
            toStderr("Failed to reopen log file after rotation failure");
        }
    }
}

}  // namespace quenza
