/*
 * Records a connection's packets as CSV rows. handlePacket queues them, a writer thread takes them
 * off in passes and appends the rows to the file, and flush and the destructor write what is still
 * queued. queueMutex guards the queue and fileMutex the file; code that needs both takes
 * queueMutex first, or two threads could block each other. Messages for the user arise while locks
 * are held, so they are only queued there and sent by reportNotices once the locks are free.
 */
#include "device/engine/streamers/csv_streamer.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "device/connection/connection.hpp"
#include "device/engine/notifications.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/packet.hpp"
#include "device/protocols/recording_start.hpp"

namespace quenza {

namespace {

using namespace std::chrono_literals;

// The most rows rendered before a write, and also the step at which the writer thread logs a row's
// failure.
constexpr std::size_t PASS_SIZE = 100;
constexpr std::size_t ROWS_BETWEEN_CHECKS = 499;
constexpr std::size_t FLUSH_NOTICE_THRESHOLD = 51;
constexpr std::uint64_t TOTAL_NOTICE_INTERVAL = 1'000'000;
constexpr auto IDLE_WAIT = 100ms;
constexpr auto HEARTBEAT_INTERVAL = 300s;
constexpr auto STALE_WRITE = 5s;
constexpr auto REMAKE_RETRY_PAUSE = 1s;

}  // namespace

CSVStreamer::CSVStreamer(const std::string& filePath, Connection& connection, CSVOpenMode mode)
    : Streamer(CSV_STREAMER_NAME, {std::string(STATUS_RECORDING)}),
      file(filePath, mode == CSVOpenMode::CreateNew),
      connection(connection),
      lastWriteTime(std::chrono::steady_clock::now()) {
    log::info("Initializing CSVStreamer...");
    // Without an open file no writer thread starts, which is why the destructor asks joinable
    // before joining.
    if (!file.isOpen()) {
        log::info("Failed to open recording file");
        log::info("Recording file " + filePath + ": " + std::strerror(file.openError()));
        return;
    }
    log::info("Successfully opened recording file");
    try {
        writerThread = std::thread([this] { writerLoop(); });
    } catch (...) {
        // A constructor that throws gets no destructor call, so the file is closed here before the
        // exception goes on.
        file.close();
        throw;
    }
}

CSVStreamer::~CSVStreamer() {
    log::info("CSV streamer shutting down");
    {
        std::lock_guard lock(wakeMutex);
        // Set under wakeMutex so that the writer cannot check the flag, miss the change and then
        // sleep through the notification.
        stopRequested = true;
    }
    wake.notify_all();
    if (writerThread.joinable()) {
        // Joined before the locks are taken, because the writer needs both for its last pass. It
        // stops after a pass even if more is queued: of 250 packets a pass of 100 leaves 150 for
        // the block below.
        writerThread.join();
    }
    {
        // Whatever the writer left behind was taken while recording: it
        // belongs in the file.
        std::lock_guard queueLock(queueMutex);
        std::lock_guard fileLock(fileMutex);
        if (file.isOpen()) {
            std::string lines;
            std::string errorText;
            std::size_t count = 0;
            for (const auto& packet : queue) {
                count += renderLine(packet, lines, errorText) == LineOutcome::Rendered ? 1 : 0;
            }
            // The last chance to bring a deleted file back, so the pause between tries is passed
            // over.
            remakeFileIfDeleted(true);
            writeLines(lines, count);
            file.close();
        }
        queue.clear();
    }
    reportNotices();
}

void CSVStreamer::setWriteFunctionForTests(WriteFunction write) {
    std::lock_guard lock(fileMutex);
    file.setWriteFunction(std::move(write));
}

void CSVStreamer::handlePacket(const std::shared_ptr<Packet>& packet) {
    // Comes before any lock, so notices from the writer thread go out on the caller's thread with
    // nothing held.
    reportNotices();
    const std::string status = connection.getStatus();
    if (packet == nullptr || !belongsToRecording(*packet, connection, status)) {
        // The exchange runs only when the other conditions hold, so packets refused before the
        // first row do not use up the one log line.
        if (!accepts(status) && packetsWritten > 0 && !rejectLogged.exchange(true)) {
            log::info("Packet rejected - connection status is not recording");
        }
        return;
    }
    std::lock_guard queueLock(queueMutex);
    // The header is made from the first accepted packet and written before that packet is queued,
    // so no row can come ahead of it. A file that already has content gets no second header.
    if (!headerWritten) {
        // The writer may replace the file: it is only looked at under fileMutex.
        std::lock_guard fileLock(fileMutex);
        if (file.isOpen() && file.isEmpty()) {
            std::string header = packet->getCSVHeaders(connection);
            if (connection.options.enableInterpolation) {
                header += ",Interpolated";
            }
            header += '\n';
            if (writeText(header) != header.size()) {
                // Kept for writeLines, which tries it again before any row. headerWritten is set
                // all the same, so the header is not built twice.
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
            if (!file.isOpen()) {
                log::info("Error: File is not open when trying to flush!");
                // With the file closed the loop goes on, so the queue is emptied and each packet
                // leaves a log line.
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
            // Only rendered rows count. With 250 good packets this writes twice and leaves 50 for
            // the write after the loop.
            if (count == PASS_SIZE) {
                writeLines(lines, count);
                lines.clear();
                count = 0;
            }
        }
        if (file.isOpen()) {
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
        // An empty queue with a stop request falls through: the pass is then empty, writes nothing
        // and reaches the exit at the end of the loop.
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
        // fileMutex is taken before queueMutex is let go. In a gap between the two, flush could
        // write later packets ahead of this pass and the rows would be out of order.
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
            // Failures are logged by sample, so a stream of bad packets does not flood the log:
            // one at row 37 is skipped silently, one at row 100 is logged.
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
        // Copied while fileMutex is held, since flush may change it once the lock is gone.
        const auto lastWrite = lastWriteTime;
        fileLock.unlock();
        // The packets are released after both locks, and the vector keeps its capacity for the
        // next pass.
        pass.clear();
        // With full passes this check comes every 500 rows. It looks at the time of the last
        // successful write, so it warns only when rows keep coming and none has reached the file
        // for five seconds.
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

// Appends one whole row to `lines` or nothing. Callers collect many rows in one string, so a
// packet that fails halfway must leave the earlier rows as they were.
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
        // Cuts off what the failed packet had already added, such as its values without the
        // closing line break.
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
    // No row is written while the header is still missing. If the header fails again, the whole
    // pass counts as lost rather than standing in a file without column names.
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
    // After a short write only complete rows count, told by their line breaks. If 25 bytes of
    // three 10-byte rows got in, two line breaks are found, so two rows are written and one is
    // lost.
    const std::size_t written =
        done == lines.size() ? count : static_cast<std::size_t>(std::count(lines.begin(), end, '\n'));
    // Every row that is not whole in the file counts as lost.
    linesLostSinceError += count - written;
    rowsLost += count - written;
    if (written > 0) {
        packetsWritten += written;
        // Moves only when a row got in, which is what the writer's stale check relies on.
        lastWriteTime = std::chrono::steady_clock::now();
    }
}

// Returns the bytes that are in the file and turns a run of failures into two notices, one at its
// start and one when writing works again. Called with fileMutex held.
std::size_t CSVStreamer::writeText(const std::string& text) {
    const LineFile::Written written = file.write(text);
    if (written.cutBackError != 0) {
        log::info(std::string("Recording file could not be cut back to its last whole line: ") +
                  std::strerror(written.cutBackError));
    }
    if (written.error != 0) {
        // Told once per run of failures: again only after writes resumed.
        if (!writeErrorTold) {
            writeErrorTold = true;
            const std::string reason = std::strerror(written.error);
            log::info("Recording file write failed: " + reason);
            queueNotice(NotificationType::Error, RECORDING_WRITE_ERROR + reason);
        }
        return written.bytes;
    }
    // The first write that succeeds after a failure ends the run, be it a header or rows. The
    // count told covers the rows lost up to now and then starts again at zero, while rowsLost
    // keeps its sum.
    if (writeErrorTold) {
        const std::string lost = std::to_string(linesLostSinceError);
        log::info("Recording file writes resumed; " + lost + " lines were lost");
        queueNotice(NotificationType::Warning, RECORDING_WRITES_RESUMED + lost);
        writeErrorTold = false;
        linesLostSinceError = 0;
    }
    return written.bytes;
}

bool CSVStreamer::fileDeleted() {
    std::lock_guard lock(fileMutex);
    return file.hasLostItsName();
}

std::string CSVStreamer::getFilePath() {
    std::lock_guard lock(fileMutex);
    return file.path();
}

// Callers hold fileMutex, so the file is asked directly; fileDeleted would lock the same mutex
// again. With `now` set the pause after a failed try is ignored, as flush and the destructor may
// have no later chance.
void CSVStreamer::remakeFileIfDeleted(bool now) {
    const auto at = std::chrono::steady_clock::now();
    if (!file.hasLostItsName() || (!now && at < nextRemakeTry)) {
        return;
    }
    // Retries after a failure stay silent: the deletion and the failed copies are logged with the
    // first try only.
    if (!remakeFailureTold) {
        log::info("Recording file was deleted while recording: " + file.path());
    }
    const LineFile::Remaking remade = file.remake();
    if (!remakeFailureTold) {
        for (const auto& copy : remade.failedCopies) {
            log::info("Recording could not be copied into the new file " + copy.path + ": " +
                      std::strerror(copy.error));
        }
    }
    if (remade.result == LineFile::Remade::NotMade) {
        // Until it can be made again the rows go on into the open file, which
        // still holds everything; a later pass tries again (a copy that fails
        // for want of space costs the whole recording's reading each time).
        nextRemakeTry = at + REMAKE_RETRY_PAUSE;
        if (!remakeFailureTold) {
            remakeFailureTold = true;
            log::info("Recording file could not be made again: " + remade.reason);
            queueNotice(NotificationType::Error, RECORDING_FILE_NOT_REMADE + file.path() + " (" + remade.reason + ")");
        }
        return;
    }
    // Cleared on success, so a later deletion is logged and told anew.
    remakeFailureTold = false;
    log::info("Recording file made again with " + std::to_string(file.length()) + " bytes: " + file.path());
    // Sent as an error even though the recording goes on, and the text tells whether the file is
    // back at its path or now lies elsewhere.
    queueNotice(
        NotificationType::Error,
        (remade.result == LineFile::Remade::AtItsPath ? RECORDING_FILE_DELETED : RECORDING_FILE_MOVED) + file.path());
}

void CSVStreamer::queueNotice(NotificationType type, std::string message) {
    // Taken while fileMutex may be held, so nothing under noticeMutex may ask for the file or
    // queue locks.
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
        // Cleared under the same lock as the swap: a notice queued after it sets the flag again
        // and goes out with the next call.
        noticesPending = false;
    }
    // Sent from the local list after unlocking, so a slow receiver does not hold up the writer
    // when it queues another notice.
    for (auto& notice : notices) {
        pushNotification(notice.type, std::move(notice.message));
    }
}

}  // namespace quenza
