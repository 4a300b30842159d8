// Recording files through the entry points over a simulated KR28: a folder
// deleted while recording, and session names too long for the file system.
#include <gtest/gtest.h>

#include <filesystem>

#include "device/device_api/device_api_entry_points.hpp"
#include "device/device_api/recording_file.hpp"
#include "device/engine/streamers/csv_streamer.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/sim_bluetooth.hpp"

namespace quenza {
namespace {

using testing::ApiSession;
using testing::waitUntil;

constexpr const char* ADDRESS = "AA:BB:CC:DD:EE:01";
constexpr const char* KR28_OPTIONS = R"({"protocol":"ProtocolKR28"})";

class RecordingFiles : public ::testing::Test {
protected:
    testing::SimulatedLibrary library{{testing::simDevice(sim::Model::KR28, ADDRESS)}};
    const std::string folder = library.home.path() + "/Recordings";
};

TEST_F(RecordingFiles, AFolderDeletedWhileRecordingKeepsEveryRow) {
    void* handle = library.handle();
    ASSERT_TRUE(library.session->attach(ADDRESS, KR28_OPTIONS));
    ASSERT_TRUE(device_api_start_recording(handle, ADDRESS, folder.c_str(), "kept"));
    const auto files = testing::filesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    const std::string path = files[0];
    ASSERT_TRUE(waitUntil([&] { return testing::readCsv(path).rows.size() >= 300; }));
    const std::size_t rowsBefore = testing::readCsv(path).rows.size();
    std::filesystem::remove_all(folder);
    // The user hears of it while recording.
    ASSERT_TRUE(waitUntil([&] {
        return ApiSession::notificationCount(std::string(RECORDING_FILE_DELETED) + path) == 1;
    }));
    ASSERT_TRUE(waitUntil([&] { return testing::readCsv(path).rows.size() >= rowsBefore + 300; }));
    ASSERT_TRUE(device_api_stop_recording(handle, ADDRESS));
    EXPECT_EQ(ApiSession::notificationCount("Stopped recording"), 1);

    // One row per counter step, 2 ms of the headset's clock apart (the first
    // two rows may share the recording's start, as in every recording).
    const testing::CsvFile csv = testing::readCsv(path);
    ASSERT_GE(csv.rows.size(), rowsBefore + 300);
    ASSERT_EQ(csv.header.size(), 19u);
    for (std::size_t i = 0; i < csv.rows.size(); ++i) {
        ASSERT_EQ(csv.rows[i].size(), 19u) << "row " << i;
        if (i >= 2) {
            ASSERT_EQ(std::stoll(csv.rows[i][2]), std::stoll(csv.rows[i - 1][2]) + 1) << "row " << i;
            ASSERT_EQ(testing::elapsedMs(csv.rows[i][1]), testing::elapsedMs(csv.rows[i - 1][1]) + 2) << "row " << i;
        }
    }
    EXPECT_EQ(ApiSession::notificationCount(std::string(RECORDING_FILE_DELETED) + path), 1);
}

TEST_F(RecordingFiles, ASessionNameTooLongForTheFileSystemIsShortened) {
    void* handle = library.handle();
    ASSERT_TRUE(library.session->attach(ADDRESS, KR28_OPTIONS));
    std::filesystem::create_directories(folder);
    const std::size_t limit = recording_file::fileNameLimit(folder);
    // A name 6 bytes over the room, with a three-byte character across the cut.
    const std::string name = std::string(limit - 22, 'n') + "€" + "mmmm";
    ASSERT_TRUE(device_api_start_recording(handle, ADDRESS, folder.c_str(), name.c_str()));
    ASSERT_TRUE(device_api_stop_recording(handle, ADDRESS));
    const auto files = testing::filesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    const std::string fileName = std::filesystem::path(files[0]).filename().string();
    EXPECT_EQ(fileName.size(), limit - 1);
    EXPECT_EQ(fileName.rfind(std::string(limit - 22, 'n') + "_", 0), 0u) << fileName;
    EXPECT_EQ(ApiSession::notificationCount("Unexpected error, please try again"), 0);
}

}  // namespace
}  // namespace quenza
