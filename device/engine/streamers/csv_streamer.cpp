#include "device/engine/streamers/csv_streamer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <vector>

#include "device/base/file_locations.hpp"
#include "device/connection/connection.hpp"
#include "device/engine/notifications.hpp"
#include "device/engine/recording_file.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/packet.hpp"
#include "device/protocols/recording_start.hpp"

namespace quenza {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t PASS_SIZE = 100;
constexpr std::size_t ROWS_BETWEEN_CHECKS = 499;
constexpr std::size_t FLUSH_NOTICE_THRESHOLD = 51;
constexpr std::uint64_t TOTAL_NOTICE_INTERVAL = 1'000'000;
constexpr auto IDLE_WAIT = 100ms;
constexpr auto HEARTBEAT_INTERVAL = 300s;
constexpr auto STALE_WRITE = 5s;
constexpr auto REMAKE_RETRY_PAUSE = 1s;

bool fileIsEmpty(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_size == 0;
}

std::uint64_t fileSize(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

long systemWrite(int fd, const char* bytes, std::size_t size) { return ::write(fd, bytes, size); }

// A regular file open here whose last name is gone (it or its folder was deleted).
bool hasLostItsName(int fd) {
    struct stat info {};
    return fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 0;
}

// Read too: a file deleted while recording is copied back out of it.
constexpr int OPEN_FLAGS = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC;

}  // namespace

CSVStreamer::CSVStreamer(const std::string& filePath, Connection& connection, CSVOpenMode mode)
    : Streamer(CSV_STREAMER_NAME, {std::string(STATUS_RECORDING)}),
      filePath(filePath),
      connection(connection),
      lastWriteTime(std::chrono::steady_clock::now()),
      writeFunction(systemWrite) {
    log::info("Initializing CSVStreamer...");
    int flags = OPEN_FLAGS;
    if (mode == CSVOpenMode::CreateNew) {
        flags |= O_EXCL;
    }
    fd = ::open(filePath.c_str(), flags, 0666);
    fileLength = fd >= 0 ? fileSize(fd) : 0;
    if (fd < 0) {
        const int error = errno;
        log::info("Failed to open recording file");
        log::info("Recording file " + filePath + ": " + std::strerror(error));
        return;
    }
    log::info("Successfully opened recording file");
    try {
        writerThread = std::thread([this] { writerLoop(); });
    } catch (...) {
        ::close(fd);
        fd = -1;
        throw;
    }
}

CSVStreamer::~CSVStreamer() {
    log::info("CSV streamer shutting down");
    {
        std::lock_guard lock(wakeMutex);
        stopRequested = true;
    }
    wake.notify_all();
    if (writerThread.joinable()) {
        writerThread.join();
    }
    {
        // Whatever the writer left behind was taken while recording: it
        // belongs in the file.
        std::lock_guard queueLock(queueMutex);
        std::lock_guard fileLock(fileMutex);
        if (fd >= 0) {
            std::string lines;
            std::string errorText;
            std::size_t count = 0;
            for (const auto& packet : queue) {
                count += renderLine(packet, lines, errorText) == LineOutcome::Rendered ? 1 : 0;
            }
            remakeFileIfDeleted(true);
            writeLines(lines, count);
            ::close(fd);
            fd = -1;
        }
        queue.clear();
    }
    reportNotices();
}

void CSVStreamer::setWriteFunctionForTests(WriteFunction write) {
    std::lock_guard lock(fileMutex);
    writeFunction = std::move(write);
}

void CSVStreamer::handlePacket(const std::shared_ptr<Packet>& packet) {
    reportNotices();
    const std::string status = connection.getStatus();
    if (packet == nullptr || !belongsToRecording(*packet, connection, status)) {
        if (!accepts(status) && packetsWritten > 0 && !rejectLogged.exchange(true)) {
            log::info("Packet rejected - connection status is not recording");
        }
        return;
    }
    std::lock_guard queueLock(queueMutex);
    if (!headerWritten) {
        // The writer may replace the file: it is only looked at under fileMutex.
        std::lock_guard fileLock(fileMutex);
        if (fd >= 0 && fileIsEmpty(fd)) {
            std::string header = packet->getCSVHeaders(connection);
            if (connection.options.enableInterpolation) {
                header += ",Interpolated";
            }
            header += '\n';
            if (writeText(header) != header.size()) {
                headerPending = header;
            }
            headerWritten = true;
            log::info("Headers written");
        }
    }
    queue.push_back(packet);
}

void CSVStreamer::flush() {
    try {
        std::lock_guard queueLock(queueMutex);
        std::lock_guard fileLock(fileMutex);
        if (queue.size() >= FLUSH_NOTICE_THRESHOLD) {
            log::info("Flushing packets");
        }
        remakeFileIfDeleted(true);
        std::string lines;
        std::size_t count = 0;
        while (!queue.empty()) {
            const auto packet = std::move(queue.front());
            queue.pop_front();
            if (fd < 0) {
                log::info("Error: File is not open when trying to flush!");
                continue;
            }
            std::string errorText;
            switch (renderLine(packet, lines, errorText)) {
                case LineOutcome::Rendered:
                    ++count;
                    break;
                case LineOutcome::NullPacket:
                    log::info("Error: Null packet detected during flush");
                    break;
                case LineOutcome::RenderError:
                    log::info("Error in packet conversion during flush");
                    break;
                case LineOutcome::UnknownRenderError:
                    log::info("Unknown error in packet conversion during flush");
                    break;
            }
            if (count == PASS_SIZE) {
                writeLines(lines, count);
                lines.clear();
                count = 0;
            }
        }
        if (fd >= 0) {
            writeLines(lines, count);
        } else {
            log::info("Warning: Cannot flush file buffer as file is not open");
        }
        if (packetsWritten % TOTAL_NOTICE_INTERVAL == 0) {
            log::info("Total packets written");
        }
    } catch (const std::exception&) {
        log::info("Exception in streamer::flush");
    } catch (...) {
        log::info("Unknown exception in streamer::flush");
    }
    reportNotices();
}

void CSVStreamer::writerLoop() {
    log::info("Writer thread started");
    auto heartbeatFrom = std::chrono::steady_clock::now();
    std::size_t rowCounter = 0;
    std::vector<std::shared_ptr<Packet>> pass;
    pass.reserve(PASS_SIZE);
    std::string lines;
    for (;;) {
        const auto readAt = std::chrono::steady_clock::now();
        if (readAt - heartbeatFrom >= HEARTBEAT_INTERVAL && packetsWritten != 0) {
            log::info("Writer: packets written");
            heartbeatFrom = readAt;
        }
        std::unique_lock queueLock(queueMutex);
        if (queue.empty() && !stopRequested) {
            queueLock.unlock();
            // Polls: producers never wake the writer, only the destructor does.
            std::unique_lock wakeLock(wakeMutex);
            wake.wait_for(wakeLock, IDLE_WAIT, [this] { return stopRequested.load(); });
            continue;
        }
        while (!queue.empty() && pass.size() < PASS_SIZE) {
            pass.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        std::unique_lock fileLock(fileMutex);
        queueLock.unlock();
        remakeFileIfDeleted(false);
        lines.clear();
        std::size_t count = 0;
        for (const auto& packet : pass) {
            std::string errorText;
            const auto outcome = renderLine(packet, lines, errorText);
            count += outcome == LineOutcome::Rendered ? 1 : 0;
            ++rowCounter;
            if (rowCounter % PASS_SIZE != 0) {
                continue;
            }
            if (outcome == LineOutcome::NullPacket) {
                log::info("Null packet encountered in writer thread");
            } else if (outcome == LineOutcome::RenderError) {
                log::info("Exception in writePacketsToFile: " + errorText);
            } else if (outcome == LineOutcome::UnknownRenderError) {
                log::info("Unknown exception in writePacketsToFile");
            }
        }
        writeLines(lines, count);
        const auto lastWrite = lastWriteTime;
        fileLock.unlock();
        pass.clear();
        if (rowCounter > ROWS_BETWEEN_CHECKS) {
            if (std::chrono::steady_clock::now() - lastWrite >= STALE_WRITE) {
                log::info("Warning: No data written");
            }
            rowCounter = 0;
        }
        if (stopRequested) {
            log::info("Writer thread exiting");
            break;
        }
    }
    log::info("Writer completed");
}

CSVStreamer::LineOutcome CSVStreamer::renderLine(const std::shared_ptr<Packet>& packet, std::string& lines,
                                                 std::string& errorText) const {
    if (packet == nullptr) {
        return LineOutcome::NullPacket;
    }
    const std::size_t start = lines.size();
    try {
        lines += packet->toCSV(connection);
        if (connection.options.enableInterpolation) {
            lines += packet->interpolated ? ",yes" : ",no";
        }
        lines += '\n';
    } catch (const std::exception& error) {
        lines.resize(start);
        errorText = error.what();
        return LineOutcome::RenderError;
    } catch (...) {
        lines.resize(start);
        return LineOutcome::UnknownRenderError;
    }
    return LineOutcome::Rendered;
}

void CSVStreamer::writeLines(const std::string& lines, std::size_t count) {
    if (count == 0) {
        return;
    }
    if (!headerPending.empty()) {
        if (writeText(headerPending) != headerPending.size()) {
            linesLostSinceError += count;
            rowsLost += count;
            return;
        }
        headerPending.clear();
    }
    const std::size_t done = writeText(lines);
    const auto end = lines.begin() + static_cast<std::ptrdiff_t>(done);
    const std::size_t written =
        done == lines.size() ? count : static_cast<std::size_t>(std::count(lines.begin(), end, '\n'));
    // Every row that is not whole in the file counts as lost.
    linesLostSinceError += count - written;
    rowsLost += count - written;
    if (written > 0) {
        packetsWritten += written;
        lastWriteTime = std::chrono::steady_clock::now();
    }
}

std::size_t CSVStreamer::writeText(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const long written = writeFunction(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            // What reached the file past its last newline is half a line: cut
            // it off, or the next row would be glued onto it.
            const std::size_t lastNewline = done == 0 ? std::string::npos : text.rfind('\n', done - 1);
            const std::size_t kept = lastNewline == std::string::npos ? 0 : lastNewline + 1;
            if (kept < done && ::ftruncate(fd, static_cast<off_t>(fileLength + kept)) != 0) {
                log::info(std::string("Recording file could not be cut back to its last whole line: ") +
                          std::strerror(errno));
            }
            fileLength += kept;
            // Told once per run of failures: again only after writes resumed.
            if (!writeErrorTold) {
                writeErrorTold = true;
                const std::string reason = std::strerror(error);
                log::info("Recording file write failed: " + reason);
                queueNotice(NotificationType::Error, RECORDING_WRITE_ERROR + reason);
            }
            return kept;
        }
        done += static_cast<std::size_t>(written);
    }
    fileLength += done;
    if (writeErrorTold) {
        const std::string lost = std::to_string(linesLostSinceError);
        log::info("Recording file writes resumed; " + lost + " lines were lost");
        queueNotice(NotificationType::Warning, RECORDING_WRITES_RESUMED + lost);
        writeErrorTold = false;
        linesLostSinceError = 0;
    }
    return done;
}

bool CSVStreamer::fileDeleted() {
    std::lock_guard lock(fileMutex);
    return hasLostItsName(fd);
}

std::string CSVStreamer::getFilePath() {
    std::lock_guard lock(fileMutex);
    return filePath;
}

void CSVStreamer::remakeFileIfDeleted(bool now) {
    const auto at = std::chrono::steady_clock::now();
    if (!hasLostItsName(fd) || (!now && at < nextRemakeTry)) {
        return;
    }
    if (!remakeFailureTold) {
        log::info("Recording file was deleted while recording: " + filePath);
    }
    const std::string lostPath = filePath;
    std::string reason;
    if (!remakeFile(reason)) {
        // Until it can be made again the rows go on into the open file, which
        // still holds everything; a later pass tries again (a copy that fails
        // for want of space costs the whole recording's reading each time).
        nextRemakeTry = at + REMAKE_RETRY_PAUSE;
        if (!remakeFailureTold) {
            remakeFailureTold = true;
            log::info("Recording file could not be made again: " + reason);
            queueNotice(NotificationType::Error, RECORDING_FILE_NOT_REMADE + filePath + " (" + reason + ")");
        }
        return;
    }
    remakeFailureTold = false;
    log::info("Recording file made again with " + std::to_string(fileLength) + " bytes: " + filePath);
    queueNotice(NotificationType::Error,
                (filePath == lostPath ? RECORDING_FILE_DELETED : RECORDING_FILE_MOVED) + filePath);
}

bool CSVStreamer::remakeFile(std::string& reason) {
    const std::filesystem::path lost(filePath);
    const std::string folder = lost.parent_path().string();
    const std::string name = lost.filename().string();
    int error = 0;
    if (moveInto(filePath, error)) {
        return true;
    }
    reason = std::strerror(error);
    // Whatever now has the name is not ours; the folder takes files.
    if (error == EEXIST && moveInto(recording_file::withFreshTag(folder, name), error)) {
        return true;
    }
    const std::string fallback = locations::defaultRecordingsFolder();
    if (fallback.empty() || std::filesystem::path(fallback).lexically_normal() == lost.parent_path().lexically_normal()) {
        return false;
    }
    return moveInto(recording_file::withFreshTag(fallback, name), error);
}

bool CSVStreamer::moveInto(const std::string& path, int& error) {
    std::error_code ignored;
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
        offset += error == 0 ? got : 0;
    }
    if (error != 0) {
        if (!remakeFailureTold) {
            log::info("Recording could not be copied into the new file " + path + ": " + std::strerror(error));
        }
        ::close(fresh);
        ::unlink(path.c_str());
        return false;
    }
    ::close(fd);
    fd = fresh;
    fileLength = static_cast<std::uint64_t>(offset);
    filePath = path;
    return true;
}

void CSVStreamer::queueNotice(NotificationType type, std::string message) {
    std::lock_guard lock(noticeMutex);
    pendingNotices.push_back(Notice{type, std::move(message)});
    noticesPending = true;
}

void CSVStreamer::reportNotices() {
    // A plain read first: this runs for every packet, the lock only after a notice.
    if (!noticesPending.load(std::memory_order_relaxed)) {
        return;
    }
    std::vector<Notice> notices;
    {
        std::lock_guard lock(noticeMutex);
        notices.swap(pendingNotices);
        noticesPending = false;
    }
    for (auto& notice : notices) {
        pushNotification(notice.type, std::move(notice.message));
    }
}

}  // namespace quenza
