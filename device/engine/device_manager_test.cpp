/*
 * Checks how MacDeviceManager turns report text into devices, caches that text and makes folders.
 * The parse cases call the static parser directly; the other listing tests go through devices(),
 * with a FakeReport, real shell commands or the simulated backend supplying the text. Status and
 * protocol come from the process-wide `connections` and `deviceProtocolMap`, so the fixture
 * empties both after each test. Cache ages are driven by a clock that moves only when a test moves
 * it.
 */
#include "device/engine/device_manager.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "device/bluetooth/platform/sim/sim_backend.hpp"
#include "device/engine/connection_registry.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/read_only_mount.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

using testing::RecordingLogger;

// A report whose text and failure the test decides, counting its runs.
class FakeReport final : public KnownDeviceReport {
public:
    // The run is counted before the throw, so a failed fetch counts too; the tests tell a reused
    // report from a new one by `runs` alone.
    std::string fetch() override {
        ++runs;
        if (fails) {
            throw std::runtime_error("popen() failed!");
        }
        return text;
    }
    std::string text;
    bool fails = false;
    int runs = 0;
};

// The function handed out captures `this`, so the clock must outlive the manager and stay where it
// is. The manager sees a change to `now` on its next reading.
struct ManualClock {
    // One hour past the epoch, where the manager's `lastFetchTime` starts: far more than the 4
    // seconds of the cache, so a manager that has fetched nothing never looks fresh.
    MacDeviceManager::Clock::time_point now = MacDeviceManager::Clock::time_point(std::chrono::hours(1));
    std::function<MacDeviceManager::Clock::time_point()> function() {
        return [this] { return now; };
    }
};

// The indentation carries the structure: 6 blanks for a section, 10 for a headset's name, 14 for
// its address. Changing a blank here changes what the parser sees.
const std::string SECTIONED =
    "Bluetooth:\n"
    "      Connected:\n"
    "          Headset A:\n"
    "              Address: 00:11:22:33:44:55\n"
    "      Not Connected:\n"
    "          Headset B:\n"
    "              Address: 66:77:88:99:AA:BB\n";

// `what` is printed when a case fails; `expected` is compared whole, so the order of the devices
// counts.
struct ParseCase {
    const char* what;
    std::string report;
    std::vector<Device> expected;
};

// An expected device as the parser gives it for an address in neither registry: "disconnected" and
// "ProtocolTolvar" are the fallbacks, so these expectations hold only while the registries are
// empty of it.
Device device(std::string id, std::string name, std::string section) {
    return Device{std::move(id), std::move(name), "disconnected", "ProtocolTolvar", "", std::move(section)};
}

class DeviceManagerTest : public ::testing::Test {
protected:
    // The registry is changed under its exclusive lock. An entry left behind would give a later
    // test with the same address a status or protocol other than the fallbacks.
    void TearDown() override {
        std::unique_lock lock(connectionsMutex);
        connections.clear();
        deviceProtocolMap.clear();
    }
    testing::TempHome home;
    RecordingLogger& log = RecordingLogger::install(LogLevel::TRACE);
};

TEST_F(DeviceManagerTest, ParsesTheReportLayoutAndItsEdgeCases) {
    // Some results need working out. An address is read as upper-case hex digits and colons, so
    // "12:3a:…" stops at the 'a' and gives "12:3", while "aa:…" gives nothing. Of eleven blanks
    // ten are indentation and the last stays in the name " Wide". Seven blanks before "Connected:"
    // make no section, so that field stays empty. In the long name, 247 'n' and a two-byte
    // character would take 249 bytes, over the 248 allowed, so the whole character goes and 247
    // bytes remain.
    const std::vector<ParseCase> cases{
        {"two sections", SECTIONED,
         {device("00:11:22:33:44:55", "Headset A", "Connected"),
          device("66:77:88:99:AA:BB", "Headset B", "Not Connected")}},
        {"entry keeps the section of its entry line",
         "      Connected:\n          Late:\n      Not Connected:\n              Address: 01:02:03:04:05:06\n",
         {device("01:02:03:04:05:06", "Late", "Connected")}},
        {"lower case starting with a letter is ignored",
         "          Lower:\n              Address: aa:bb:cc:dd:ee:ff\n", {}},
        {"lower case later keeps the part before it",
         "          Mixed:\n              Address: 12:3a:BC:DD:EE:FF\n", {device("12:3", "Mixed", "")}},
        {"the controller is never listed",
         "      Connected:\n          Bluetooth Controller:\n              Address: 00:00:00:00:00:01\n", {}},
        {"eleven blanks still make an entry, blanks kept",
         "           Wide:\n              Address: 0A:0B:0C:0D:0E:0F\n", {device("0A:0B:0C:0D:0E:0F", " Wide", "")}},
        {"entries without address or name are dropped",
         "          No Address:\n          Next:\n              Address: 10:20:30:40:50:60\n",
         {device("10:20:30:40:50:60", "Next", "")}},
        {"a later address line replaces an earlier one",
         "          Twice:\n              Address: 11:11:11:11:11:11\n              Address: 22:22:22:22:22:22\n",
         {device("22:22:22:22:22:22", "Twice", "")}},
        {"anything after the address is ignored",
         "          Tail:\n              Address: 33:33:33:33:33:33 (public)\n",
         {device("33:33:33:33:33:33", "Tail", "")}},
        {"section lines need exactly six blanks", "       Connected:\n          X:\n              Address: 44:44:44:44:44:44\n",
         {device("44:44:44:44:44:44", "X", "")}},
        {"empty report", "", {}},
        {"an address needs white space after its label and one address character",
         "          Bare:\n              Address:01:02:03:04:05:06\n              Address: zz\n", {}},
        {"a name longer than Bluetooth allows is cut, never inside a character",
         "          " + std::string(247, 'n') + "\xC3\xA9" + std::string(20'000, 'x') +
             ":\n              Address: 55:55:55:55:55:55\n",
         {device("55:55:55:55:55:55", std::string(247, 'n'), "")}},
    };
    for (const auto& c : cases) {
        // A new list for each case, so devices from one case cannot appear in the next comparison.
        std::vector<Device> devices;
        MacDeviceManager::parseDevices(c.report, devices);
        EXPECT_EQ(devices, c.expected) << c.what;
    }
}

// Headset B is in both registries and takes its status and protocol from them; Headset A is in
// neither and shows the fallbacks.
TEST_F(DeviceManagerTest, StatusAndProtocolComeFromTheRegistries) {
    {
        // Held for the insertion only, so the lock is released before devices() looks at the
        // registry.
        std::unique_lock lock(connectionsMutex);
        // The default-constructed std::thread stands for no running thread, so the entry can be
        // destroyed in TearDown without a join.
        connections.try_emplace("66:77:88:99:AA:BB", "recording", "66:77:88:99:AA:BB", "Headset B",
                                ConnectionOptions{}, std::thread{}, "");
    }
    deviceProtocolMap["66:77:88:99:AA:BB"] = "ProtocolKR28";
    auto report = std::make_shared<FakeReport>();
    report->text = SECTIONED;
    MacDeviceManager manager(report);
    const auto devices = manager.devices();
    // ASSERT rather than EXPECT: the lines below index the list and must not run on a shorter one.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].status, "disconnected");
    EXPECT_EQ(devices[0].protocol, "ProtocolTolvar");
    EXPECT_EQ(devices[1].status, "recording");
    EXPECT_EQ(devices[1].protocol, "ProtocolKR28");
}

// The age counts from the one fetch at the start: the reads after 1 s and after 3.999999999 s
// reuse the text without renewing it.
TEST_F(DeviceManagerTest, TheReportIsReusedForFourSecondsAfterItFinished) {
    auto report = std::make_shared<FakeReport>();
    report->text = SECTIONED;
    ManualClock clock;
    MacDeviceManager manager(report, clock.function());
    manager.devices();
    clock.now += std::chrono::seconds(1);
    manager.devices();
    EXPECT_EQ(report->runs, 1);
    clock.now += std::chrono::nanoseconds(2'999'999'999);  // 3,999,999,999 ns after: still fresh
    manager.devices();
    EXPECT_EQ(report->runs, 1);
    // Now 1 s + 2,999,999,999 ns + 1 ns = exactly 4 s have passed. The limit itself is already too
    // old, so the report runs again.
    clock.now += std::chrono::nanoseconds(1);
    manager.devices();
    EXPECT_EQ(report->runs, 2);
}

// The clock stands still between the two calls, so age cannot explain the second run; only the
// empty text can.
TEST_F(DeviceManagerTest, AnEmptyReportIsNeverReused) {
    auto report = std::make_shared<FakeReport>();
    ManualClock clock;
    MacDeviceManager manager(report, clock.function());
    EXPECT_TRUE(manager.devices().empty());
    EXPECT_TRUE(manager.devices().empty());
    EXPECT_EQ(report->runs, 2);
}

TEST_F(DeviceManagerTest, AFailingReportThrowsAndKeepsTheEarlierCache) {
    auto report = std::make_shared<FakeReport>();
    report->text = SECTIONED;
    ManualClock clock;
    MacDeviceManager manager(report, clock.function());
    manager.devices();
    report->fails = true;
    // 5 s is past the 4 s limit, so the next call must fetch, and meets the failure, instead of
    // answering from the cache.
    clock.now += std::chrono::seconds(5);
    EXPECT_THROW(manager.devices(), std::runtime_error);
    EXPECT_EQ(report->runs, 2);
    // The clock is not moved after the failure. That the report still runs a third time shows that
    // the failed fetch did not make the old text count as fresh.
    report->fails = false;
    report->text = "";
    EXPECT_TRUE(manager.devices().empty());
    EXPECT_EQ(report->runs, 3);
}

// Runs real shell commands: a command that ends badly must give an exception with its reason, so
// that a broken report is not taken for a computer without headsets.
TEST_F(DeviceManagerTest, ReportCommandFailuresAreErrorsNotEmptyLists) {
    struct Case {
        const char* command;
        const char* errorPart;
    };
    // Each row pairs a command with text that the error must contain. `$$` is the shell's own
    // process id, so the last command ends its shell by a signal and there is no exit status to
    // report.
    const std::vector<Case> failing{
        {"exit 3", "exit status 3"},
        {"false", "exit status 1"},
        {"/nonexistent/quenza-report-tool", "not found"},
        {"kill -9 $$", "signal 9"},
    };
    for (const auto& c : failing) {
        try {
            runReportCommand(c.command);
            // Records the failure without leaving the loop, so the remaining commands are still
            // tried.
            ADD_FAILURE() << c.command << " did not throw";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.errorPart), std::string::npos) << error.what();
        }
    }
    // Through the manager: an error, and nothing cached.
    MacDeviceManager failingManager(std::make_shared<CommandDeviceReport>("exit 2"));
    EXPECT_THROW(failingManager.devices(), std::runtime_error);
    // The doubled backslashes reach the shell as `\n`, which its printf turns into line breaks;
    // the parser then sees an ordinary name line and address line.
    MacDeviceManager listing(std::make_shared<CommandDeviceReport>("printf '          Cmd:\\n              Address: 01:02:03:04:05:06\\n'"));
    EXPECT_EQ(listing.devices(), (std::vector<Device>{device("01:02:03:04:05:06", "Cmd", "")}));
    // Longer than one 127-byte piece, read whole.
    const std::string long_line(300, 'x');
    // 300 characters and the line break make 301 bytes, that is pieces of 127, 127 and 47. A
    // reader that stopped after one piece, or lost bytes between pieces, would fail here.
    EXPECT_EQ(runReportCommand("printf '%s\\n' " + long_line), long_line + "\n");
    // Success without output is an empty text and no error, unlike the failing commands above.
    EXPECT_EQ(runReportCommand("true"), "");
}

TEST_F(DeviceManagerTest, CreateDirectoryLogsOnlyWhenItCreatesOrFails) {
    MacDeviceManager manager(std::make_shared<FakeReport>());
    const std::string base = home.path() + "/recordings";
    manager.createDirectory(base);
    EXPECT_TRUE(std::filesystem::is_directory(base));
    const auto linesAfterCreate = log.messages();
    EXPECT_EQ(linesAfterCreate.back(), "Creating directory: " + base);
    // The folder exists by now: the second call must succeed and, as the unchanged line count
    // shows, log nothing.
    manager.createDirectory(base);
    EXPECT_EQ(log.messages().size(), linesAfterCreate.size());

    // Only the last folder of a path is made, so a missing parent makes the call fail.
    const std::string orphan = home.path() + "/missing/child";
    EXPECT_THROW(
        {
            try {
                manager.createDirectory(orphan);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Failed to create directory");
                // Passed on after its text is checked, because the EXPECT_THROW around it must
                // still see the exception.
                throw;
            }
        },
        std::runtime_error);
    const auto lines = log.messages();
    // The attempt is logged before the outcome is known, so a failure leaves two lines: the
    // attempt, then the error.
    EXPECT_EQ(lines[lines.size() - 2], "Creating directory: " + orphan);
    EXPECT_EQ(lines.back(), "Failed to create directory: " + orphan);

    const std::string file = home.path() + "/plain-file";
    // The temporary stream closes at the end of this statement, so the file is there when
    // createDirectory meets it. A path taken by a plain file is an error, not an existing folder.
    std::ofstream(file) << "x";
    EXPECT_THROW(manager.createDirectory(file), std::runtime_error);
}

// The start of a recording tells a folder that takes no new file from any
// other failure by the system's reason.
TEST_F(DeviceManagerTest, AFolderThatCannotBeMadeCarriesTheSystemsReason) {
    MacDeviceManager manager(std::make_shared<FakeReport>());
    // Gives the errno carried by the exception, or 0 when the folder was made. None of the
    // expected reasons is 0, so an unexpected success fails the comparison.
    const auto reasonFor = [&](const std::string& path) {
        try {
            manager.createDirectory(path);
        } catch (const DirectoryError& error) {
            EXPECT_STREQ(error.what(), "Failed to create directory");
            return error.error;
        }
        return 0;
    };
    std::ofstream(home.path() + "/plain-file") << "x";
    // Three different reasons: the parent is missing, the name itself is taken by a file, and a
    // file stands where the parent folder should be.
    EXPECT_EQ(reasonFor(home.path() + "/missing/child"), ENOENT);
    EXPECT_EQ(reasonFor(home.path() + "/plain-file"), EEXIST);
    EXPECT_EQ(reasonFor(home.path() + "/plain-file/child"), ENOTDIR);

    const std::string mount = home.path() + "/read-only";
    int onReadOnly = 0;
    std::string why;
    // Needs a mount that the machine may not allow. Without it the test is marked skipped with the
    // reason, after the three cases above have already been checked.
    if (!testing::onReadOnlyMount(mount, [&] { onReadOnly = reasonFor(mount + "/Recordings"); }, why)) {
        GTEST_SKIP() << "no read-only mount for the last case: " << why;
    }
    EXPECT_EQ(onReadOnly, EROFS);
    EXPECT_FALSE(std::filesystem::exists(mount + "/Recordings"));
}

// A round trip: the configuration is written out as report text and parsed back, so the simulated
// report must keep to the layout the parser reads. Order, address, name and section must all
// survive.
TEST_F(DeviceManagerTest, TheSimulatedReportListsTheConfiguredHeadsets) {
    const auto config = sim::defaultConfig();
    MacDeviceManager manager(std::make_shared<sim::SimKnownDevices>(sim::knownDeviceReportText(config)));
    const auto devices = manager.devices();
    // Stops the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(devices.size(), config.devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i].id, config.devices[i].address);
        EXPECT_EQ(devices[i].name, config.devices[i].name);
        EXPECT_EQ(devices[i].os_status, config.devices[i].systemConnected ? "Connected" : "Not Connected");
    }
}

}  // namespace
}  // namespace quenza
