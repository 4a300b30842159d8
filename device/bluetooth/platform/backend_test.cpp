/*
 * Asks for a backend name that does not exist and checks that the simulator takes over, announces
 * itself once and serves the headset of a configuration file. The environment has to be ready
 * before bluetoothBackend() is first called, because that call makes the choice and keeps it for
 * the rest of the process.
 */
#include "device/bluetooth/platform/backend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

// Each test runs in its own process, so the backend is chosen afresh here.
TEST(BluetoothBackendTest, AnUnavailableBackendFallsBackToTheSimulatorWithALogLine) {
    testing::TempHome home;
    auto& log = testing::RecordingLogger::install(LogLevel::INFO);
    const std::string path = home.path() + "/sim.json";
    std::ofstream(path) << R"({"devices": [{"address": "01:02:03:04:05:06", "name": "Bench KR28", "model": "KR28"}]})";
    setenv("QUENZA_SIM_CONFIG", path.c_str(), 1);
    setenv("QUENZA_BLUETOOTH", "winrt", 1);
    // Capturing starts before the first call, since the announcement is printed while the backend
    // is being chosen.
    testing::CapturedStream out(1);
    BluetoothBackend& backend = bluetoothBackend();
    const std::string printed = out.finish();
    unsetenv("QUENZA_BLUETOOTH");
    unsetenv("QUENZA_SIM_CONFIG");
    EXPECT_EQ(backend.name, "sim");
    // One line, in the log and on standard output, that says the headsets are simulated.
    const std::string line =
        "Bluetooth backend: sim (QUENZA_BLUETOOTH=winrt is not a backend): the headsets listed are simulated, not real";
    EXPECT_EQ(printed, line + "\n");
    const auto lines = log.messages();
    // The count catches a second announcement in different words; the search after it checks the
    // exact text.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Bluetooth backend") != std::string::npos; }),
              1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
    // The report nests by indentation: the name at ten spaces, its address at fourteen.
    EXPECT_NE(backend.knownDevices->fetch().find("          Bench KR28:\n              Address: 01:02:03:04:05:06\n"),
              std::string::npos);
    EXPECT_EQ(backend.rfcomm->findDevice("01:02:03:04:05:06"), "01:02:03:04:05:06");
    EXPECT_EQ(&bluetoothBackend(), &backend);  // chosen once
}

}  // namespace
}  // namespace quenza
