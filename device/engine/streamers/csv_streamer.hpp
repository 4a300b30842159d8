#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/connection/streamer.hpp"
#include "device/engine/notifications.hpp"
#include "device/engine/streamers/line_file.hpp"

namespace quenza {

inline constexpr const char* CSV_STREAMER_NAME = "CSVStreamer";

class Connection;

// How the recording file is opened. Neither mode ever cuts an existing file:
// Append adds to it (the header only goes into an empty file), CreateNew
// refuses a path that already exists.
enum class CSVOpenMode { Append, CreateNew };

// Raised each time writes to the recording file start failing (the first
// time, and again after they had resumed); the system's reason follows.
inline constexpr const char* RECORDING_WRITE_ERROR = "Failed to write to the recording file: ";
// Raised when writes succeed again after failing; the number of rows lost
// meanwhile follows.
inline constexpr const char* RECORDING_WRITES_RESUMED = "Writing to the recording file resumed; rows lost meanwhile: ";
// Raised each time the recording file (or its folder) was deleted while
// recording and has been made again; the file's path follows.
inline constexpr const char* RECORDING_FILE_DELETED =
    "The recording file was deleted while recording; it was made again with everything recorded so far: ";
// Raised each time the recording file lost its name and the name cannot be
// used again (another file took it, or its folder cannot be made): the rows
// go on in a new file, the same session name with a fresh tag, in the same
// folder or else the default recordings folder; the new file's path follows.
inline constexpr const char* RECORDING_FILE_MOVED =
    "The recording file was deleted or replaced while recording; everything recorded so far and the rest of the "
    "recording are in: ";
// Raised once per deletion when no file can be made in any folder (it is
// tried again until the stop); the file's path and the system's reason follow.
inline constexpr const char* RECORDING_FILE_NOT_REMADE =
    "The recording file was deleted while recording and could not be made again: ";

// Writes one recording file: a header line, then one line per packet taken
// while the connection is "recording", in arrival order. Producers only queue;
// a writer thread puts the lines into the file, at most 100 per pass, each
// pass's lines handed to the system at once in one write as soon as they are
// rendered (nothing waits in a buffer of ours between passes). The file's
// mending (whole lines, the file made again) is the LineFile's; what the user
// is told of it is the streamer's.
// Threads: the connection thread and the Bluetooth Low Energy queue call
// handlePacket, the recording-stop command calls flush and releases the
// streamer, the writer thread writes. `queueMutex` guards `queue` and
// `headerWritten`; `fileMutex` guards `file` (every write) and the write-error state.
// Lock order: queueMutex, then fileMutex; the writer takes fileMutex before it
// lets go of queueMutex, so lines reach the file in queue order.
class CSVStreamer final : public Streamer {
public:
    // Opens the file; on failure isOpen() is false, no writer runs and queued
    // packets are discarded at flush.
    CSVStreamer(const std::string& filePath, Connection& connection, CSVOpenMode mode = CSVOpenMode::Append);
    // Stops the writer, writes every packet still queued and closes the file.
    ~CSVStreamer() override;

    void handlePacket(const std::shared_ptr<Packet>& packet) override;
    // Writes every queued packet on the calling thread.
    void flush() override;

    bool isOpen() const { return file.isOpen(); }
    std::uint64_t getPacketsWritten() const { return packetsWritten; }
    // Where the rows are going: the path given, or the file that took them
    // over when that one lost its name.
    std::string getFilePath();
    // Rows taken for the file that never reached it (failed writes).
    std::uint64_t getRowsLost() const { return rowsLost; }
    // Whether the file has lost its last name and could not be made again:
    // whatever it holds goes when it is closed.
    bool fileDeleted();

    // The system's write, replaceable so tests can fill the disk.
    using WriteFunction = LineFile::WriteFunction;
    void setWriteFunctionForTests(WriteFunction write);

private:
    enum class LineOutcome { Rendered, NullPacket, RenderError, UnknownRenderError };

    void writerLoop();
    // Appends the packet's line to `lines`; nothing when it cannot be rendered.
    LineOutcome renderLine(const std::shared_ptr<Packet>& packet, std::string& lines, std::string& errorText) const;
    // Both under fileMutex. writeLines writes `count` rendered packet lines and
    // counts those that reached the file.
    void writeLines(const std::string& lines, std::size_t count);
    // How many bytes of `text` reached the file; all of them unless a write
    // failed, which is logged and reported once. After a failure the file is
    // cut back to its last whole line, so that later rows start a line.
    std::size_t writeText(const std::string& text);
    // Under fileMutex: when the open file has lost its last name (its folder
    // or itself was deleted or replaced), has the file made again and tells
    // where. Every deletion is handled; one that cannot be mended is told
    // once and tried again a second later, or at once when `now` (the stop's
    // flush, the close).
    void remakeFileIfDeleted(bool now);
    // Queues a notification for reportNotices; any thread, under fileMutex.
    void queueNotice(NotificationType type, std::string message);
    // Raises the queued notifications on the calling thread (a producer or
    // the stop), never on the writer thread.
    void reportNotices();

    // Under fileMutex once the writer runs.
    LineFile file;
    std::deque<std::shared_ptr<Packet>> queue;
    std::mutex queueMutex;
    std::mutex fileMutex;
    std::atomic<bool> stopRequested{false};
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::thread writerThread;
    bool headerWritten = false;
    // Under fileMutex: the header line, when it did not reach the file whole;
    // it goes in before the next rows.
    std::string headerPending;
    Connection& connection;
    // Under fileMutex.
    std::chrono::steady_clock::time_point lastWriteTime;
    std::atomic<std::uint64_t> packetsWritten{0};
    std::atomic<bool> rejectLogged{false};

    // Under fileMutex: the write-error state (told, and the rows lost since),
    // whether a deletion that could not be mended was told and when to try
    // mending it again.
    bool writeErrorTold = false;
    std::uint64_t linesLostSinceError = 0;
    bool remakeFailureTold = false;
    std::chrono::steady_clock::time_point nextRemakeTry{};
    std::atomic<std::uint64_t> rowsLost{0};
    // Notifications waiting for a producer's thread; `noticesPending` is the
    // cheap test made for every packet.
    struct Notice {
        NotificationType type;
        std::string message;
    };
    std::mutex noticeMutex;
    std::vector<Notice> pendingNotices;
    std::atomic<bool> noticesPending{false};
};

}  // namespace quenza
