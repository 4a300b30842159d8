/*
 * Drives the recording file's streamer end to end: rows go in through handlePacket, and the tests
 * read back the file, the log lines and the notifications that result. The shared path is to open
 * a streamer on a temporary home, queue packets, set the connection to "stopped", flush, and often
 * release the streamer before reading the file. Failures are staged with a write function that
 * runs out of space, with /dev/full, and by deleting or replacing the file or its folder under the
 * open streamer. The logger and the recorded callbacks are reached through static calls, so tests
 * that count notifications clear the callbacks first. Since a writer thread works alongside the
 * test thread, tests wait on counters or on the file system instead of assuming when a row is
 * written.
 */
#include "device/engine/streamers/csv_streamer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "device/connection/connection.hpp"
#include "device/engine/streamers/packet_loss_streamer.hpp"
#include "device/engine/streamers/testing/scripted_packet.hpp"
#include "device/protocols/protocol_kr28_data_packet.hpp"
#include "device/protocols/protocol_kr28_p2_data_packet.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/temp_home.hpp"
#include "device/testing/wait_until.hpp"

namespace quenza {
namespace {

using testing::RecordedCallbacks;
using testing::RecordingLogger;
using testing::waitUntil;
using testing::rowPacket;

// Splits on line feeds only, so a carriage return would stay in the line and break a comparison. A
// missing line feed after the last row does not show here, as getline returns that row all the
// same.
std::vector<std::string> fileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream text(testing::readFile(path));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The suffix goes after the number: numberedRows(2, "-ble") gives "row0-ble" and "row1-ble".
std::vector<std::string> numberedRows(int count, const std::string& suffix = "") {
    std::vector<std::string> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back("row" + std::to_string(i) + suffix);
    }
    return rows;
}

// `head` is taken by value, so the caller's vector stays as it was and calls can be nested to
// build a long expectation.
std::vector<std::string> concat(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

ConnectionOptions optionsWith(bool interpolation, SessionType session = SessionType::Standard) {
    ConnectionOptions options;
    options.enableInterpolation = interpolation;
    options.sessionType = session;
    return options;
}

// Counts lines equal to `line` as a whole. A log message that merely contains the text is not
// counted, so callers must pass the full message.
long count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

// The streamer keeps a reference to `connection`, so a streamer made by open() must be released
// before its Recording goes. Declaring the streamer after the Recording in the same scope gives
// that order.
struct Recording {
    explicit Recording(ConnectionOptions options = optionsWith(false), std::string name = "session.csv")
        : connection("recording", "dev", "name", std::move(options), std::thread(), ""),
          path(home.path() + "/" + name) {}

    std::unique_ptr<CSVStreamer> open(CSVOpenMode mode = CSVOpenMode::Append) {
        return std::make_unique<CSVStreamer>(path, connection, mode);
    }
    // The recording-stop order: refuse new packets, then flush.
    void stop(CSVStreamer& streamer) {
        connection.setStatus("stopped");
        streamer.flush();
    }

    // Must stay above `path`: members are initialised in the order they are declared, and `path`
    // is built from home.path(). It also goes last, after the connection.
    testing::TempHome home;
    Connection connection;
    std::string path;
};

// The empty string means that no file is made beforehand, so the header "A,B" is expected first.
// With "old,row" already in the file no header may follow it, and the two new rows come straight
// after the old line.
TEST(CSVStreamer, HeaderGoesOnlyIntoAnEmptyFileAndExistingContentStays) {
    RecordingLogger::install();
    for (const std::string existing : {"", "old,row\n"}) {
        Recording recording;
        if (!existing.empty()) {
            testing::writeFile(recording.path, existing);
        }
        auto streamer = recording.open();
        streamer->handlePacket(rowPacket("row0"));
        streamer->handlePacket(rowPacket("row1"));
        recording.stop(*streamer);
        streamer.reset();
        const std::vector<std::string> start = existing.empty() ? std::vector<std::string>{"A,B"}
                                                                : std::vector<std::string>{"old,row"};
        EXPECT_EQ(fileLines(recording.path), concat(start, numberedRows(2))) << existing;
    }
}

TEST(CSVStreamer, InterpolationColumnOnHeaderAndEveryRow) {
    RecordingLogger::install();
    struct Case {
        bool interpolation;
        std::vector<std::string> expected;
    };
    for (const Case& c : {Case{true, {"A,B,Interpolated", "w0,no", "w1,yes", "f0,no", "f1,yes"}},
                          Case{false, {"A,B", "w0", "w1", "f0", "f1"}}}) {
        Recording recording(optionsWith(c.interpolation));
        auto streamer = recording.open();
        // Two rows through the writer thread, two through flush.
        streamer->handlePacket(rowPacket("w0", false));
        streamer->handlePacket(rowPacket("w1", true));
        // Nothing has called flush yet, so reaching 2 proves that the writer thread put both rows
        // in the file. The count covers packets and leaves out the header line, hence 2 and not 3.
        ASSERT_TRUE(waitUntil([&] { return streamer->getPacketsWritten() == 2; }));
        streamer->handlePacket(rowPacket("f0", false));
        streamer->handlePacket(rowPacket("f1", true));
        recording.stop(*streamer);
        EXPECT_EQ(fileLines(recording.path), c.expected);
        EXPECT_EQ(testing::readFile(recording.path).find('\r'), std::string::npos);
    }
}

// A writer pass takes at most 100 lines, so 1000 rows cannot go in one pass, and flush may start
// while the writer is still in the middle of the queue. The order holds because a thread that
// takes rows off the queue gets the file's lock before it gives up the queue's.
TEST(CSVStreamer, RowsKeepArrivalOrderBetweenWriterAndFlush) {
    RecordingLogger::install();
    Recording recording;
    auto streamer = recording.open();
    for (const auto& row : numberedRows(1000)) {
        streamer->handlePacket(rowPacket(row));
    }
    recording.stop(*streamer);
    // Read after the flush but before the release: by the time flush returns, rows that the writer
    // had already taken must be written and counted too.
    EXPECT_EQ(streamer->getPacketsWritten(), 1000u);
    streamer.reset();
    EXPECT_EQ(fileLines(recording.path), concat({"A,B"}, numberedRows(1000)));
}

TEST(CSVStreamer, TwoProducersEachKeepTheirOrderAndNoRowIsWrittenTwice) {
    RecordingLogger::install();
    Recording recording;
    auto streamer = recording.open();
    streamer->handlePacket(rowPacket("start"));
    // Despite its name, `prefix` ends up at the end of each row, as in "row7-serial".
    auto produce = [&](const std::string& prefix) {
        for (const auto& row : numberedRows(2000, prefix)) {
            streamer->handlePacket(rowPacket(row));
        }
    };
    std::thread connectionThread(produce, "-serial");
    std::thread queueThread(produce, "-ble");
    connectionThread.join();
    queueThread.join();
    recording.stop(*streamer);
    streamer.reset();
    const auto lines = fileLines(recording.path);
    // The header, "start" and 2 x 2000 rows make 4002. How the two producers interleave is left
    // open, so the total is checked here and each producer's own order below; together they rule
    // out lost and repeated rows.
    ASSERT_EQ(lines.size(), 4002u);
    for (const std::string prefix : {"-serial", "-ble"}) {
        std::vector<std::string> own;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(own), [&](const std::string& line) {
            // The size test has to come first. "start" has 5 characters and "-serial" has 7, so
            // the subtraction would wrap around to a huge position and compare would throw.
            return line.size() > prefix.size() && line.compare(line.size() - prefix.size(), prefix.size(), prefix) == 0;
        });
        EXPECT_EQ(own, numberedRows(2000, prefix));
    }
}

TEST(CSVStreamer, ReleasingTheStreamerWritesEveryQueuedRow) {
    auto& logger = RecordingLogger::install();
    Recording recording;
    auto streamer = recording.open();
    // Hold the writer inside its first row so the next 250 stay queued.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> writing{false};
    auto first = rowPacket("first");
    // Runs on the writer thread while the row is being rendered, and blocks there until the
    // promise is fulfilled. The 250 calls to handlePacket below must still return meanwhile, so
    // rendering cannot take place under the queue's lock.
    first->beforeCsv = [&] {
        writing = true;
        released.wait();
    };
    streamer->handlePacket(first);
    ASSERT_TRUE(waitUntil([&] { return writing.load(); }));
    for (const auto& row : numberedRows(250)) {
        streamer->handlePacket(rowPacket(row));
    }
    // The release needs a thread of its own: it cannot finish until the writer ends, and the
    // writer is held until `release` is set further down. On this thread it would wait for ever.
    std::thread releaser([&] { streamer.reset(); });
    // The log line shows that the shutdown began with the 250 rows still queued. The result is
    // kept and asserted only after the join, because a failed ASSERT returns at once, and
    // destroying a thread that is still joinable ends the whole program.
    const bool stopping = waitUntil([&] { return count(logger.messages(), "CSV streamer shutting down") == 1; });
    release.set_value();
    releaser.join();
    ASSERT_TRUE(stopping);
    EXPECT_EQ(fileLines(recording.path), concat({"A,B", "first"}, numberedRows(250)));
}

// With row0 written first, late1 and late2 are both refused but logged once between them. With
// nothing written the refusal is silent, and the file stays empty without even a header.
TEST(CSVStreamer, PacketsWhileStoppedAreRefusedWithOneLineOnceSomethingWasWritten) {
    struct Case {
        bool writeFirst;
        long rejectLines;
    };
    for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
        auto& logger = RecordingLogger::install();
        Recording recording;
        auto streamer = recording.open();
        if (c.writeFirst) {
            streamer->handlePacket(rowPacket("row0"));
            // Makes sure that row0 is in the file before the status changes, since the refusal is
            // logged only after something was written.
            streamer->flush();
        }
        recording.connection.setStatus("stopped");
        streamer->handlePacket(rowPacket("late1"));
        streamer->handlePacket(rowPacket("late2"));
        streamer->flush();
        streamer.reset();
        EXPECT_EQ(count(logger.messages(), "Packet rejected - connection status is not recording"), c.rejectLines);
        const std::vector<std::string> expected =
            c.writeFirst ? std::vector<std::string>{"A,B", "row0"} : std::vector<std::string>{};
        EXPECT_EQ(fileLines(recording.path), expected);
    }
}

// Both sessions get the same mix of packets, and Standard gets one more quality packet in front.
// Metrics keeps the two P2 packets, which with the header makes 3 lines; Standard keeps all five,
// which makes 6.
TEST(CSVStreamer, AMetricsSessionRecordsOnlyFocusPackets) {
    RecordingLogger::install();
    struct Case {
        SessionType session;
        std::size_t lines;
        std::string header;
    };
    for (const Case& c : {Case{SessionType::Metrics, 3, "BluetoothTimestamp,EpochTimestamp,Focus"},
                          Case{SessionType::Standard, 6, ""}}) {
        Recording recording(optionsWith(false, c.session));
        auto streamer = recording.open();
        auto quality = std::make_shared<ProtocolKR28DataPacket>();
        quality->packetType = KR28_SENSOR_QUALITY_PACKET;
        if (c.session == SessionType::Standard) {
            // Sent first so that the header is known: it comes from the first packet recorded,
            // which the check on lines[0] relies on.
            streamer->handlePacket(quality);
        }
        streamer->handlePacket(std::make_shared<ProtocolKR28P2DataPacket>(EegP2Data{}, 0));
        streamer->handlePacket(quality);
        streamer->handlePacket(std::make_shared<ProtocolKR28DataPacket>());
        streamer->handlePacket(std::make_shared<ProtocolKR28P2DataPacket>(EegP2Data{}, 0));
        recording.stop(*streamer);
        const auto lines = fileLines(recording.path);
        // Has to be an ASSERT, because the Standard branch reads lines[0] and lines[1], which a
        // shorter file would not have.
        ASSERT_EQ(lines.size(), c.lines);
        if (c.session == SessionType::Metrics) {
            // Default P2 data with a zero second argument renders as the start of the Unix epoch
            // and a focus of 0, so the rows can be compared as fixed text.
            EXPECT_EQ(lines, (std::vector<std::string>{c.header, "1970-01-01T00:00:00.000,00:00:00.000,0",
                                                       "1970-01-01T00:00:00.000,00:00:00.000,0"}));
        } else {
            EXPECT_EQ(lines[0], quality->getCSVHeaders(recording.connection));
            EXPECT_EQ(lines[1], quality->toCSV(recording.connection));
        }
    }
}

// No writer runs when the open fails, so at the flush the queue holds exactly what was sent. That
// makes the limit for the "Flushing packets" line testable: 50 queued packets do not log it, 51
// do. Each discarded packet logs its own error, while the warning about the file comes once.
TEST(CSVStreamer, AFileThatCannotBeOpenedDiscardsItsPacketsAtFlush) {
    struct Case {
        int queued;
        bool notice;
    };
    for (const Case& c : {Case{50, false}, Case{51, true}}) {
        auto& logger = RecordingLogger::install();
        // The folder is never created, and this is what makes the open fail.
        Recording recording(optionsWith(false), "missing-folder/session.csv");
        auto streamer = recording.open();
        EXPECT_FALSE(streamer->isOpen());
        for (int i = 0; i < c.queued; ++i) {
            streamer->handlePacket(rowPacket("row"));
        }
        recording.stop(*streamer);
        const auto lines = logger.messages();
        EXPECT_EQ(count(lines, "Failed to open recording file"), 1);
        EXPECT_EQ(count(lines, "Writer thread started"), 0);
        EXPECT_EQ(count(lines, "Flushing packets"), c.notice ? 1 : 0);
        EXPECT_EQ(count(lines, "Error: File is not open when trying to flush!"), c.queued);
        EXPECT_EQ(count(lines, "Warning: Cannot flush file buffer as file is not open"), 1);
    }
}

// CreateNew refuses the existing file, so "kept" stays alone and row0 is dropped. Append adds row0
// without a header, because the file is not empty. The last part shows that CreateNew does open a
// path that is still free.
TEST(CSVStreamer, NoModeCutsAnExistingFile) {
    RecordingLogger::install();
    struct Case {
        CSVOpenMode mode;
        bool opens;
        std::vector<std::string> lines;
    };
    for (const Case& c : {Case{CSVOpenMode::CreateNew, false, {"kept"}}, Case{CSVOpenMode::Append, true, {"kept", "row0"}}}) {
        Recording recording;
        testing::writeFile(recording.path, "kept\n");
        auto streamer = recording.open(c.mode);
        EXPECT_EQ(streamer->isOpen(), c.opens);
        streamer->handlePacket(rowPacket("row0"));
        recording.stop(*streamer);
        streamer.reset();
        EXPECT_EQ(fileLines(recording.path), c.lines);
    }
    Recording fresh;
    auto streamer = fresh.open(CSVOpenMode::CreateNew);
    EXPECT_TRUE(streamer->isOpen());
}

TEST(CSVStreamer, AWriteErrorReachesTheUserOnceAtOnce) {
    auto& logger = RecordingLogger::install();
    RecordedCallbacks::instance().clear();
    Connection connection("recording", "dev", "name", optionsWith(false), std::thread(), "");
    // Every write to /dev/full fails with "No space left on device".
    auto streamer = std::make_unique<CSVStreamer>("/dev/full", connection);
    ASSERT_TRUE(streamer->isOpen());
    for (int i = 0; i < 5; ++i) {
        streamer->handlePacket(rowPacket("row"));
    }
    // The failure may be met first by the writer or by this flush. Flush also raises notifications
    // left by the writer thread, so after it the message has reached the callbacks either way.
    streamer->flush();
    std::vector<std::string> messages;
    for (const auto& call : RecordedCallbacks::instance().callsNamed("notifications")) {
        const auto json = nlohmann::json::parse(call.text);
        EXPECT_EQ(json.at("type"), "error");
        messages.push_back(json.at("message").get<std::string>());
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"Failed to write to the recording file: No space left on device"}));
    EXPECT_EQ(count(logger.messages(), "Recording file write failed: No space left on device"), 1);
    EXPECT_EQ(streamer->getPacketsWritten(), 0u);
    streamer->handlePacket(rowPacket("row"));
    streamer.reset();
    // One more row and the release fail as well, but no write has succeeded in between, so the
    // error counts as the same one and is not told again.
    EXPECT_EQ(RecordedCallbacks::instance().callsNamed("notifications").size(), 1u);
}


// A disk that fills up: writes go through until `space` bytes are used, the
// one that crosses it is cut short, the ones after fail with ENOSPC.
class FillingDisk {
public:
    // A marker and not an amount: write() never subtracts from it, so the space cannot run down
    // however much is written.
    static constexpr std::size_t UNLIMITED = std::numeric_limits<std::size_t>::max();
    void setSpace(std::size_t bytes) {
        // The test thread changes the space while the writer thread may be inside write(), so both
        // take the lock.
        std::lock_guard lock(mutex_);
        space_ = bytes;
    }
    // Keeps to the system call's contract: it returns the number of bytes taken, which may be
    // fewer than asked, or -1 with errno set. With 28 bytes left, a write of 60 puts 28 in the
    // real file and returns 28, and the next call fails.
    long write(int fd, const char* bytes, std::size_t size) {
        std::lock_guard lock(mutex_);
        if (space_ == 0) {
            errno = ENOSPC;
            return -1;
        }
        const std::size_t allowed = std::min(size, space_);
        if (space_ != UNLIMITED) {
            space_ -= allowed;
        }
        return ::write(fd, bytes, allowed);
    }

private:
    std::mutex mutex_;
    std::size_t space_ = UNLIMITED;
};

// `to` is left out: twoFieldRows(0, 2) gives "r0,x" and "r1,x". Each row has exactly one comma, so
// a cut row joined to the next one can be told by its commas.
std::vector<std::string> twoFieldRows(int from, int to) {
    std::vector<std::string> rows;
    for (int i = from; i < to; ++i) {
        rows.push_back("r" + std::to_string(i) + ",x");
    }
    return rows;
}


// Of the 30 rows r30 to r59, four fit and 26 are lost; later all ten of r90 to r99 are lost, 36 in
// total. Each outage has its own count in its "resumed" message, while getRowsLost adds them up.
TEST(CSVStreamer, AFullDiskLeavesOnlyWholeRowsAndCountsTheLostOnes) {
    auto& logger = RecordingLogger::install();
    RecordedCallbacks::instance().clear();
    Recording recording;
    auto streamer = recording.open();
    FillingDisk disk;
    // The function refers to `disk`, which is declared after the streamer and would be destroyed
    // before it at the end of the test. The streamer must therefore be released explicitly before
    // then.
    streamer->setWriteFunctionForTests(
        [&disk](int fd, const char* bytes, std::size_t size) { return disk.write(fd, bytes, size); });
    const auto record = [&](int from, int to) {
        for (const auto& row : twoFieldRows(from, to)) {
            streamer->handlePacket(rowPacket(row));
        }
        // Gets every row of this phase through before the space changes. Rows left in the queue
        // would be written under the next phase's space, and the lost counts would no longer be
        // exact.
        streamer->flush();
    };
    record(0, 30);
    // Room for r30..r33 (24 bytes) and "r34," of the next row.
    disk.setSpace(28);
    // Cutting the partial "r34," off the file gives no space back to the simulated disk, so none
    // of the later rows in this phase can slip in.
    record(30, 60);
    disk.setSpace(FillingDisk::UNLIMITED);
    record(60, 90);
    // Full once more: told again, with its own count.
    disk.setSpace(0);
    record(90, 100);
    disk.setSpace(FillingDisk::UNLIMITED);
    record(100, 110);
    recording.stop(*streamer);
    EXPECT_EQ(streamer->getRowsLost(), 36u);
    EXPECT_FALSE(streamer->fileDeleted());
    streamer.reset();

    const auto lines = fileLines(recording.path);
    EXPECT_EQ(lines, concat(concat(concat(concat({"A,B"}, twoFieldRows(0, 30)), twoFieldRows(30, 34)),
                                   twoFieldRows(60, 90)),
                            twoFieldRows(100, 110)));
    // If "r34," had been left in place, the next row to succeed would have made "r34,r60,x", with
    // two commas.
    for (const auto& line : lines) {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 1) << line;
    }
    EXPECT_EQ(count(logger.messages(), "Recording file writes resumed; 26 lines were lost"), 1);
    EXPECT_EQ(count(logger.messages(), "Recording file writes resumed; 10 lines were lost"), 1);
    const std::string full = "Failed to write to the recording file: No space left on device";
    EXPECT_EQ(testing::ApiSession::notifications(),
              (std::vector<std::string>{full, RECORDING_WRITES_RESUMED + std::string("26"), full,
                                        RECORDING_WRITES_RESUMED + std::string("10")}));
}

TEST(CSVStreamer, AFolderDeletedWhileRecordingIsMadeAgainWithEveryRowEachTime) {
    RecordingLogger::install();
    RecordedCallbacks::instance().clear();
    Recording recording(optionsWith(false), "Recordings/today/session.csv");
    // Two levels up from the file, so removing it takes away both "Recordings" and "today", and
    // mending the file means making both folders again.
    const std::filesystem::path folder = std::filesystem::path(recording.path).parent_path().parent_path();
    std::filesystem::create_directories(std::filesystem::path(recording.path).parent_path());
    auto streamer = recording.open();
    for (const auto& row : twoFieldRows(0, 50)) {
        streamer->handlePacket(rowPacket(row));
    }
    // All 50 rows must be in the file before the first deletion, so that the new file can be
    // checked for rows written before it was lost as well as after.
    ASSERT_TRUE(waitUntil([&] { return streamer->getPacketsWritten() == 50; }));
    std::vector<std::string> told;
    std::uint64_t written = 50;
    for (int deletion = 1; deletion <= 3; ++deletion) {
        SCOPED_TRACE(deletion);
        std::filesystem::remove_all(folder);
        for (const auto& row : twoFieldRows(50 * deletion, 50 * deletion + 50)) {
            streamer->handlePacket(rowPacket(row));
        }
        // The writer notices while recording, not only at the stop.
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(recording.path); }));
        written += 50;
        ASSERT_TRUE(waitUntil([&] { return streamer->getPacketsWritten() == written; }));
        EXPECT_FALSE(streamer->fileDeleted());
        // Told on the next packet's thread.
        streamer->handlePacket(rowPacket("told" + std::to_string(deletion) + ",x"));
        ++written;
        ASSERT_TRUE(waitUntil([&] { return streamer->getPacketsWritten() == written; }));
        told.push_back(RECORDING_FILE_DELETED + recording.path);
        EXPECT_EQ(testing::ApiSession::notifications(), told);
    }
    recording.stop(*streamer);
    EXPECT_EQ(streamer->getRowsLost(), 0u);
    streamer.reset();
    std::vector<std::string> expected{"A,B"};
    // Round 0 has no deletion and so no "told" row. Each later round adds its 50 rows and then its
    // "told" row, which gives 50 + 3 x 51 = 203 rows after the header.
    for (int deletion = 0; deletion <= 3; ++deletion) {
        expected = concat(expected, twoFieldRows(50 * deletion, 50 * deletion + 50));
        if (deletion > 0) {
            expected.push_back("told" + std::to_string(deletion) + ",x");
        }
    }
    EXPECT_EQ(fileLines(recording.path), expected);
    EXPECT_EQ(testing::ApiSession::notifications().size(), 3u);
}

TEST(CSVStreamer, AFileThatCannotBeMadeAgainIsToldOnceAndTriedUntilItCanBe) {
    auto& logger = RecordingLogger::install();
    RecordedCallbacks::instance().clear();
    Recording recording(optionsWith(false), "Recordings/session.csv");
    const std::string folder = std::filesystem::path(recording.path).parent_path().string();
    std::filesystem::create_directories(folder);
    auto streamer = recording.open();
    // The rows are numbered from 0 without gaps, so once the row before `to` is written the total
    // equals `to`. That holds only if every row sent earlier was counted as well.
    const auto recordRows = [&](int from, int to) {
        for (const auto& row : twoFieldRows(from, to)) {
            streamer->handlePacket(rowPacket(row));
        }
        ASSERT_TRUE(waitUntil([&] { return streamer->getPacketsWritten() == static_cast<std::uint64_t>(to); }));
    };
    recordRows(0, 20);
    // A plain file where the folder was, and one where the desktop is: no
    // folder can be made for the file.
    std::filesystem::remove_all(folder);
    testing::writeFile(folder, "in the way\n");
    // Without this the recording would move to the default recordings folder, which lies under the
    // desktop, and the failure to make the file again would never occur.
    testing::writeFile(recording.home.path() + "/Desktop", "in the way too\n");
    for (int pass = 1; pass <= 3; ++pass) {
        // The rows still count as written although the file has no name: on POSIX systems a
        // deleted file goes on taking data for as long as it is open.
        recordRows(20 * pass, 20 * pass + 20);
    }
    EXPECT_TRUE(streamer->fileDeleted());
    streamer->handlePacket(rowPacket("r80,x"));
    const std::string notMade = RECORDING_FILE_NOT_REMADE + recording.path + " (Not a directory)";
    EXPECT_EQ(testing::ApiSession::notifications(), (std::vector<std::string>{notMade}));
    EXPECT_EQ(count(logger.messages(), "Recording file could not be made again: Not a directory"), 1);

    // Only the first obstacle goes; the desktop stays blocked. The file can therefore come back
    // only under its own path, which is why the second notification is the "deleted" one and not
    // the "moved" one.
    std::filesystem::remove(folder);
    // Rows go on coming, as in a recording; a pass a while after the failed
    // try makes the file again.
    int next = 81;
    // The mending happens in a writer pass and is tried again only about a second after a failure,
    // so a single packet might come too early. `next` counts the rows sent here, which keeps the
    // numbering free of gaps for the checks below.
    ASSERT_TRUE(waitUntil([&] {
        streamer->handlePacket(rowPacket(twoFieldRows(next, next + 1)[0]));
        ++next;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::filesystem::exists(recording.path);
    }));
    recordRows(next, next + 20);
    EXPECT_FALSE(streamer->fileDeleted());
    recording.stop(*streamer);
    streamer.reset();
    EXPECT_EQ(fileLines(recording.path), concat({"A,B"}, twoFieldRows(0, next + 20)));
    EXPECT_EQ(testing::ApiSession::notifications(),
              (std::vector<std::string>{notMade, RECORDING_FILE_DELETED + recording.path}));
}
// The file lost its name and the name cannot be used again: every row so
// far and the rest go into a new file under a fresh tag, beside the lost one
// when its folder takes files, else in the default recordings folder; the
// user is told where, and the stop has nothing lost to say.
TEST(CSVStreamer, ARecordingWhoseNameCannotBeUsedAgainGoesOnUnderAFreshTag) {
    struct Case {
        const char* what;
        // Takes the name away from the open file; the folder the rows go to
        // then, under the test's HOME.
        std::function<void(const std::string& path)> takeTheName;
        std::string into;
    } const cases[] = {
        {"another file moved onto its name",
         [](const std::string& path) {
             testing::writeFile(path + ".other", "someone else's\n");
             // Renaming onto an existing name replaces it, so the open recording loses its name
             // while the path still exists. Testing for the path alone would not reveal the loss.
             std::filesystem::rename(path + ".other", path);
         },
         "/Recordings"},
        {"its folder replaced by a file",
         [](const std::string& path) {
             const std::string folder = std::filesystem::path(path).parent_path().string();
             std::filesystem::remove_all(folder);
             testing::writeFile(folder, "in the way\n");
         },
         "/Desktop/Quenza/Recordings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingLogger::install();
        RecordedCallbacks::instance().clear();
        Recording recording(optionsWith(false), "Recordings/my_session_0123456789abcdef.csv");
        std::filesystem::create_directories(std::filesystem::path(recording.path).parent_path());
        auto streamer = recording.open();
        for (const auto& row : twoFieldRows(0, 50)) {
            streamer->handlePacket(rowPacket(row));
        }
        ASSERT_TRUE(waitUntil([&] { return streamer->getPacketsWritten() == 50; }));
        c.takeTheName(recording.path);
        for (const auto& row : twoFieldRows(50, 100)) {
            streamer->handlePacket(rowPacket(row));
        }
        // The path changes only when the writer finds the loss during the recording, so the move
        // is seen before the stop's flush could bring it about.
        ASSERT_TRUE(waitUntil([&] { return streamer->getFilePath() != recording.path; }));
        recording.stop(*streamer);
        EXPECT_FALSE(streamer->fileDeleted());
        EXPECT_EQ(streamer->getRowsLost(), 0u);
        // Has to be read before the release, since the new name is known only to the streamer.
        const std::string moved = streamer->getFilePath();
        streamer.reset();

        const std::filesystem::path movedPath(moved);
        EXPECT_EQ(movedPath.parent_path().string(), recording.home.path() + c.into);
        // The pattern would match the original tag as well. In the first case the folder is the
        // same and the path is known to have changed, so the tag must be a new one.
        EXPECT_TRUE(std::regex_match(movedPath.filename().string(), std::regex("my_session_[0-9a-f]{16}\\.csv")))
            << moved;
        EXPECT_EQ(fileLines(moved), concat({"A,B"}, twoFieldRows(0, 100)));
        EXPECT_EQ(testing::ApiSession::notifications(), (std::vector<std::string>{RECORDING_FILE_MOVED + moved}));
        // True only in the first case. In the second the parent is now a plain file, so nothing
        // can exist under this path.
        if (std::filesystem::is_regular_file(recording.path)) {
            EXPECT_EQ(testing::readFile(recording.path), "someone else's\n") << "the other file is left as it is";
        }
    }
}

}  // namespace
}  // namespace quenza

namespace quenza {
namespace {

// The mark on a packet has three states. False keeps it out even though the connection is
// recording now, true lets it in, and a packet without the mark is judged by the connection's
// status.
TEST(CSVStreamer, PacketsDecodedBeforeTheRecordingStartedStayOut) {
    RecordingLogger::install();
    Recording recording;
    auto streamer = recording.open();
    auto before = testing::rowPacket("decoded while connected");
    before->decodedWhileRecording = false;
    auto during = testing::rowPacket("decoded while recording");
    during->decodedWhileRecording = true;
    auto unknown = testing::rowPacket("not looked at");
    streamer->handlePacket(before);
    streamer->handlePacket(during);
    streamer->handlePacket(unknown);
    recording.stop(*streamer);
    streamer.reset();
    EXPECT_EQ(fileLines(recording.path),
              (std::vector<std::string>{"A,B", "decoded while recording", "not looked at"}));
}

// The loss summary looks at a packet before the file does (it is earlier in
// the list): a late packet it counted before the stop closed the recording is
// a row although the file sees it after the close; one that comes after the
// close is in neither.
TEST(CSVStreamer, TheLossSummaryAndTheFileAgreeOnEveryLatePacket) {
    RecordingLogger::install();
    RecordedCallbacks::instance().clear();
    ConnectionOptions options = optionsWith(false);
    options.savePacketLossPerRecording = true;
    Recording recording(options);
    PacketLossStreamer summary(recording.connection);
    auto file = recording.open();
    const auto packet = [](int counter) {
        auto made = rowPacket("r" + std::to_string(counter) + ",x");
        made->data["csvCumulativeCounter"] = std::int32_t{counter};
        made->decodedWhileRecording = true;
        return made;
    };
    // Hands the same packet object to both, the summary first, as in the order described above.
    const auto walk = [&](const std::shared_ptr<Packet>& made) {
        summary.handlePacket(made);
        file->handlePacket(made);
    };
    for (int counter = 0; counter < 5; ++counter) {
        walk(packet(counter));
    }
    recording.connection.setStatus("stopped");
    // Status "stopped" alone does not shut out packet 5: it was decoded while recording and the
    // recording is not closed yet, so both take it.
    walk(packet(5));
    const auto straddling = packet(6);
    summary.handlePacket(straddling);
    // Falls between the two calls for packet 6, so the summary sees it before the close and the
    // file after. Packet 7 meets both after the close, which leaves counters 0 to 6, or 7 expected
    // and 7 received.
    recording.connection.recordingClosed = true;
    file->handlePacket(straddling);
    walk(packet(7));
    summary.flush();
    file->flush();
    file.reset();
    std::vector<std::string> rows{"A,B"};
    for (int counter = 0; counter <= 6; ++counter) {
        rows.push_back("r" + std::to_string(counter) + ",x");
    }
    EXPECT_EQ(fileLines(recording.path), rows);
    EXPECT_EQ(testing::ApiSession::notifications(),
              (std::vector<std::string>{
                  "📊 Packet Loss Summary (Recording Session): Expected=7, Received=7, Lost=0, Loss=0.00%"}));
}

// After the stop the mark decides: `late` is written although the status is no longer "recording",
// and `after` is refused. The refusal is logged because row0 was already in the file.
TEST(CSVStreamer, APacketDecodedWhileRecordingAndHandedOverAfterTheStopIsARow) {
    auto& logger = RecordingLogger::install();
    Recording recording;
    auto streamer = recording.open();
    streamer->handlePacket(testing::rowPacket("row0"));
    streamer->flush();
    recording.connection.setStatus("stopped");
    auto late = testing::rowPacket("decoded while recording, handed over late");
    late->decodedWhileRecording = true;
    auto after = testing::rowPacket("decoded after the stop");
    after->decodedWhileRecording = false;
    streamer->handlePacket(late);
    streamer->handlePacket(after);
    streamer->flush();
    streamer.reset();
    EXPECT_EQ(fileLines(recording.path),
              (std::vector<std::string>{"A,B", "row0", "decoded while recording, handed over late"}));
    EXPECT_EQ(count(logger.messages(), "Packet rejected - connection status is not recording"), 1);
}

}  // namespace
}  // namespace quenza
