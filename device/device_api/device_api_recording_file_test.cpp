// Recording files through the entry points over a simulated KR28: a folder
// deleted or replaced while recording, a full disk, a folder that cannot be
// written, the loss summary against the rows, and session names too long for
// the file system.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <shared_mutex>

#include "device/device_api/device_api.hpp"
#include "device/device_api/device_api_entry_points.hpp"
#include "device/engine/recording_file.hpp"
#include "device/base/time_texts.hpp"
#include "device/connection/connection.hpp"
#include "device/connection/streamer.hpp"
#include "device/engine/connection_registry.hpp"
#include "device/engine/listener.hpp"
#include "device/protocols/protocol_kr28_data_packet.hpp"
#include "device/engine/streamers/csv_streamer.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/read_only_mount.hpp"
#include "device/testing/sim_bluetooth.hpp"

namespace quenza {
namespace {

using testing::ApiSession;
using testing::waitUntil;

constexpr const char* RECORDED_HEADSET = "AA:BB:CC:DD:EE:01";
constexpr const char* RECORDED_KR28_OPTIONS = R"({"protocol":"ProtocolKR28"})";

class RecordingFiles : public ::testing::Test {
protected:
    testing::SimulatedLibrary library{{testing::simDevice(sim::Model::KR28, RECORDED_HEADSET)}};
    const std::string folder = library.home.path() + "/Recordings";

    // Attaches the KR28, starts a recording into `folder` and waits for its
    // first `rows` rows; the file's path, empty when any step failed.
    std::string recordInto(const char* session, std::size_t rows) {
        if (!library.session->attach(RECORDED_HEADSET, RECORDED_KR28_OPTIONS) ||
            !device_api_start_recording(library.handle(), RECORDED_HEADSET, folder.c_str(), session)) {
            return "";
        }
        const auto files = testing::filesIn(folder);
        if (files.size() != 1 || !waitUntil([&] { return testing::readCsv(files[0]).rows.size() >= rows; })) {
            return "";
        }
        return files[0];
    }

    // Takes `folder` away with its file, as a deletion does, in steps the
    // recorder cannot come between: it makes its file again as soon as the
    // file goes, and in the midst of a plain removal it would find the folder
    // still there (and the removal fail, the folder not empty). The folder is
    // moved aside, whatever takes its place put there, then the file deleted.
    void deleteFolder(const std::function<void()>& putInItsPlace = {}) {
        const std::string aside = folder + ".deleted";
        std::filesystem::rename(folder, aside);
        if (putInItsPlace) {
            putInItsPlace();
        }
        std::filesystem::remove_all(aside);
    }
};

TEST_F(RecordingFiles, AFolderDeletedAgainAndAgainWhileRecordingKeepsEveryRow) {
    void* handle = library.handle();
    const std::string path = recordInto("kept", 300);
    ASSERT_FALSE(path.empty());
    const std::string deleted = std::string(RECORDING_FILE_DELETED) + path;
    std::size_t rows = testing::readCsv(path).rows.size();
    for (int deletion = 1; deletion <= 2; ++deletion) {
        SCOPED_TRACE(deletion);
        deleteFolder();
        // The user hears of it while recording, each time.
        ASSERT_TRUE(waitUntil([&] { return ApiSession::notificationCount(deleted) == deletion; }));
        const std::size_t before = rows;
        ASSERT_TRUE(waitUntil([&] { return (rows = testing::readCsv(path).rows.size()) >= before + 300; }));
    }
    ASSERT_TRUE(device_api_stop_recording(handle, RECORDED_HEADSET));
    EXPECT_EQ(ApiSession::notificationCount("Stopped recording"), 1);

    // One row per counter step, 2 ms of the headset's clock apart (the first
    // two rows may share the recording's start, as in every recording).
    const testing::CsvFile csv = testing::readCsv(path);
    ASSERT_GE(csv.rows.size(), rows);
    ASSERT_EQ(csv.header.size(), 19u);
    for (std::size_t i = 0; i < csv.rows.size(); ++i) {
        ASSERT_EQ(csv.rows[i].size(), 19u) << "row " << i;
        if (i >= 2) {
            ASSERT_EQ(std::stoll(csv.rows[i][2]), std::stoll(csv.rows[i - 1][2]) + 1) << "row " << i;
            ASSERT_EQ(testing::elapsedMs(csv.rows[i][1]), testing::elapsedMs(csv.rows[i - 1][1]) + 2) << "row " << i;
        }
    }
    EXPECT_EQ(ApiSession::notificationCount(deleted), 2);
}

// Every row of a recording whose folder was replaced by a file is kept in
// the default recordings folder, under the same session name and a fresh tag.
TEST_F(RecordingFiles, AFolderReplacedByAFileSendsTheRecordingToTheDefaultFolder) {
    void* handle = library.handle();
    const std::string path = recordInto("kept", 300);
    ASSERT_FALSE(path.empty());
    deleteFolder([&] { testing::writeFile(folder, "in the way\n"); });
    const std::string fallback = library.home.path() + "/Desktop/Quenza/Recordings";
    ASSERT_TRUE(waitUntil([&] { return testing::filesIn(fallback).size() == 1; }));
    const std::string moved = testing::filesIn(fallback)[0];
    EXPECT_TRUE(std::regex_match(std::filesystem::path(moved).filename().string(),
                                 std::regex("kept_[0-9a-f]{16}\\.csv")))
        << moved;
    ASSERT_TRUE(waitUntil([&] { return testing::readCsv(moved).rows.size() >= 600; }));
    ASSERT_TRUE(device_api_stop_recording(handle, RECORDED_HEADSET));
    EXPECT_EQ(ApiSession::notificationCount(std::string(RECORDING_FILE_MOVED) + moved), 1);
    EXPECT_EQ(ApiSession::notificationCount("Stopped recording"), 1);

    // Every counter step from the first row on, none twice.
    const testing::CsvFile csv = testing::readCsv(moved);
    ASSERT_EQ(csv.header.size(), 19u);
    EXPECT_EQ(csv.rows.at(0).at(2), "0");
    for (std::size_t i = 1; i < csv.rows.size(); ++i) {
        ASSERT_EQ(std::stoll(csv.rows[i][2]), std::stoll(csv.rows[i - 1][2]) + 1) << "row " << i;
    }
}

// Only when no folder at all takes the file is the recording lost.
TEST_F(RecordingFiles, AFileThatCannotBeMadeAgainAnywhereIsALossTheStopSays) {
    void* handle = library.handle();
    const std::string path = recordInto("lost", 100);
    ASSERT_FALSE(path.empty());
    // Plain files where the folder and the desktop were.
    testing::writeFile(library.home.path() + "/Desktop", "in the way\n");
    deleteFolder([&] { testing::writeFile(folder, "in the way\n"); });
    ASSERT_TRUE(waitUntil([&] {
        return ApiSession::notificationCount(std::string(RECORDING_FILE_NOT_REMADE) + path + " (Not a directory)") == 1;
    }));
    EXPECT_FALSE(device_api_stop_recording(handle, RECORDED_HEADSET));
    EXPECT_EQ(ApiSession::notificationCount(std::string(RECORDING_STOPPED_FILE_LOST) + path), 1);
    EXPECT_EQ(ApiSession::notificationCount("Stopped recording"), 0);
    EXPECT_EQ(library.session->status(RECORDED_HEADSET), "connected");
}

// Rows lost to a full disk: told each time the disk fills, counted when
// writing resumes, and the stop is no plain success.
TEST_F(RecordingFiles, ADiskFullTwiceIsToldTwiceAndTheStopSaysTheRowsLost) {
    void* handle = library.handle();
    const std::string path = recordInto("full", 200);
    ASSERT_FALSE(path.empty());
    std::shared_ptr<CSVStreamer> csv;
    {
        std::shared_lock lock(connectionsMutex);
        for (const auto& streamer : connections.at(RECORDED_HEADSET).streamersSnapshot()) {
            csv = csv != nullptr ? csv : std::dynamic_pointer_cast<CSVStreamer>(streamer);
        }
    }
    ASSERT_NE(csv, nullptr);
    auto full = std::make_shared<std::atomic<bool>>(false);
    csv->setWriteFunctionForTests([full](int fd, const char* bytes, std::size_t size) -> long {
        if (*full) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, bytes, size);
    });
    csv.reset();
    const std::string failed = std::string(RECORDING_WRITE_ERROR) + "No space left on device";
    const auto resumedCounts = [] {
        std::vector<long> counts;
        const std::string prefix = RECORDING_WRITES_RESUMED;
        for (const auto& text : ApiSession::notifications()) {
            if (text.rfind(prefix, 0) == 0) {
                counts.push_back(std::stol(text.substr(prefix.size())));
            }
        }
        return counts;
    };
    for (int episode = 1; episode <= 2; ++episode) {
        SCOPED_TRACE(episode);
        *full = true;
        ASSERT_TRUE(waitUntil([&] { return ApiSession::notificationCount(failed) == episode; }));
        *full = false;
        ASSERT_TRUE(waitUntil([&] { return resumedCounts().size() == static_cast<std::size_t>(episode); }));
        EXPECT_GT(resumedCounts().back(), 0);
    }
    const auto counts = resumedCounts();
    const long lost = counts.at(0) + counts.at(1);
    EXPECT_FALSE(device_api_stop_recording(handle, RECORDED_HEADSET));
    EXPECT_EQ(ApiSession::notificationCount(std::string(RECORDING_STOPPED_ROWS_LOST) + std::to_string(lost)), 1);
    EXPECT_EQ(ApiSession::notificationCount("Stopped recording"), 0);
    EXPECT_EQ(ApiSession::notificationCount(failed), 2);

    // The counter's gaps are exactly the rows said to be lost.
    const testing::CsvFile written = testing::readCsv(path);
    long gaps = 0;
    for (std::size_t i = 2; i < written.rows.size(); ++i) {
        ASSERT_EQ(written.rows[i].size(), 19u) << "row " << i;
        gaps += std::stol(written.rows[i][2]) - std::stol(written.rows[i - 1][2]) - 1;
    }
    EXPECT_EQ(gaps, lost);
}

// When flushed, hands the streamers one packet decoded while recording, as a
// packet that another streamer held up until the stop was flushing.
class LatePacketAtFlush final : public Streamer {
public:
    LatePacketAtFlush(Connection& connection, std::shared_ptr<Packet> late)
        : Streamer("LatePacketAtFlush", {}), connection_(connection), late_(std::move(late)) {}
    void handlePacket(const std::shared_ptr<Packet>&) override {}
    void flush() override { Listener::handlePacketWithStreamers(late_, connection_); }

private:
    Connection& connection_;
    std::shared_ptr<Packet> late_;
};

// The loss summary counts exactly the rows of the file, also for a packet
// that reaches the streamers after the summary was made.
TEST_F(RecordingFiles, TheLossSummaryCountsEveryRowOfTheFile) {
    void* handle = library.handle();
    ASSERT_TRUE(library.session->attach(
        RECORDED_HEADSET,
        R"({"protocol":"ProtocolKR28","enableInterpolation":false,"savePacketLossPerRecording":true})"));
    ASSERT_TRUE(device_api_start_recording(handle, RECORDED_HEADSET, folder.c_str(), "counted"));
    const auto files = testing::filesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return testing::readCsv(files[0]).rows.size() >= 200; }));
    auto late = std::make_shared<ProtocolKR28DataPacket>();
    late->timestamp = now();
    late->csvCumulativeCounter = 1'000'000;
    late->decodedWhileRecording = true;
    {
        std::shared_lock lock(connectionsMutex);
        Connection& connection = connections.at(RECORDED_HEADSET);
        connection.addStreamer(std::make_shared<LatePacketAtFlush>(connection, late));
    }
    ASSERT_TRUE(device_api_stop_recording(handle, RECORDED_HEADSET));

    const std::regex summary(R"(📊 Packet Loss Summary \(Recording Session\): Expected=(\d+), Received=(\d+), .*)");
    std::vector<std::size_t> received;
    for (const auto& text : ApiSession::notifications()) {
        std::smatch match;
        if (std::regex_match(text, match, summary)) {
            received.push_back(std::stoul(match[2].str()));
        }
    }
    ASSERT_EQ(received.size(), 1u);
    const testing::CsvFile csv = testing::readCsv(files[0]);
    EXPECT_EQ(csv.rows.size(), received[0]);
    for (const auto& row : csv.rows) {
        ASSERT_NE(row.at(2), "1000000") << "a row after the recording was closed";
    }
}

// Root writes through a folder's permission bits; without CAP_DAC_OVERRIDE
// on this thread, the one the entry point runs on, they hold for it too.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        restore_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutPermissionOverride() {
        if (restore_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool restore_ = false;
};

// The folder itself refuses the file, or its parent refuses the folder.
TEST_F(RecordingFiles, AFolderThatCannotBeWrittenIsNamed) {
    void* handle = library.handle();
    ASSERT_TRUE(library.session->attach(RECORDED_HEADSET, RECORDED_KR28_OPTIONS));
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    for (const std::string& target : {folder, folder + "/to-be-made"}) {
        SCOPED_TRACE(target);
        bool started = true;
        {
            WithoutPermissionOverride asAUser;
            started = device_api_start_recording(handle, RECORDED_HEADSET, target.c_str(), "refused");
        }
        EXPECT_FALSE(started);
        EXPECT_EQ(ApiSession::notificationCount(std::string(RECORDINGS_FOLDER_NOT_WRITABLE) + target), 1);
        EXPECT_EQ(ApiSession::notificationCount("Unexpected error, please try again"), 0);
        EXPECT_EQ(library.session->status(RECORDED_HEADSET), "connected");
    }
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    EXPECT_TRUE(testing::filesIn(folder).empty());
}

// The recordings folder still to be made on a file system mounted read-only.
TEST_F(RecordingFiles, AFolderToBeMadeOnAReadOnlyMountIsNamed) {
    void* handle = library.handle();
    ASSERT_TRUE(library.session->attach(RECORDED_HEADSET, RECORDED_KR28_OPTIONS));
    const std::string mount = library.home.path() + "/read-only";
    const std::string inside = mount + "/Recordings";
    bool started = true;
    std::string why;
    if (!testing::onReadOnlyMount(
            mount, [&] { started = device_api_start_recording(handle, RECORDED_HEADSET, inside.c_str(), "refused"); },
            why)) {
        GTEST_SKIP() << why;
    }
    EXPECT_FALSE(started);
    EXPECT_EQ(ApiSession::notificationCount(std::string(RECORDINGS_FOLDER_NOT_WRITABLE) + inside), 1);
    EXPECT_EQ(ApiSession::notificationCount("Unexpected error, please try again"), 0);
    EXPECT_EQ(library.session->status(RECORDED_HEADSET), "connected");
}

TEST_F(RecordingFiles, ASessionNameTooLongForTheFileSystemIsShortened) {
    void* handle = library.handle();
    ASSERT_TRUE(library.session->attach(RECORDED_HEADSET, RECORDED_KR28_OPTIONS));
    std::filesystem::create_directories(folder);
    const std::size_t limit = recording_file::fileNameLimit(folder);
    // A name 6 bytes over the room, with a three-byte character across the cut.
    const std::string name = std::string(limit - 22, 'n') + "€" + "mmmm";
    ASSERT_TRUE(device_api_start_recording(handle, RECORDED_HEADSET, folder.c_str(), name.c_str()));
    ASSERT_TRUE(device_api_stop_recording(handle, RECORDED_HEADSET));
    const auto files = testing::filesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    const std::string fileName = std::filesystem::path(files[0]).filename().string();
    EXPECT_EQ(fileName.size(), limit - 1);
    EXPECT_EQ(fileName.rfind(std::string(limit - 22, 'n') + "_", 0), 0u) << fileName;
    EXPECT_EQ(ApiSession::notificationCount("Unexpected error, please try again"), 0);
}

}  // namespace
}  // namespace quenza
