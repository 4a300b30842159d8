// What the simulated headsets' signals look like through the whole library:
// a seated headset passes the library's own quality checks, and poor or no
// contact shows only where the configuration asks for it.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "device/bluetooth/ble_bridge.hpp"
#include "device/device_api/device_api_entry_points.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/sim_ble_headsets.hpp"
#include "device/testing/sim_bluetooth.hpp"

namespace quenza {
namespace {

using testing::ApiSession;
using testing::RecordedCallbacks;
using testing::waitUntil;

constexpr const char* HEADSET = "AA:BB:CC:DD:EE:01";

sim::DeviceConfig headset(sim::Model model, sim::Contact contact) {
    sim::DeviceConfig device = testing::simDevice(model, HEADSET);
    device.contact = contact;
    return device;
}

// Parses everything recorded since the last clear() anew at each call, so it can be polled until
// enough updates have come.
std::vector<nlohmann::json> qualityUpdates() {
    std::vector<nlohmann::json> updates;
    for (const auto& call : RecordedCallbacks::instance().callsNamed("signal_quality_update")) {
        updates.push_back(nlohmann::json::parse(call.text));
    }
    return updates;
}

TEST(SimulatedSignals, AKr28InRawModeGetsTheQualityWordsItsContactGives) {
    const std::set<std::string> seated{"best", "good"};
    // Poor contact spoils only the EEG channels and leaves Ref and DRL good; no contact spoils
    // them all.
    const struct {
        sim::Contact contact;
        std::set<std::string> refDrl;  // the words Ref and DRL may get
        std::set<std::string> eeg;     // the words every EEG channel may get
    } cases[] = {
        {sim::Contact::Good, seated, seated},
        {sim::Contact::Poor, seated, {"bad"}},
        {sim::Contact::None, {"bad"}, {"bad"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::contactName(c.contact));
        // The recorder is one instance shared by all cases. Without this, updates from the
        // previous contact would be judged by the words of the next.
        RecordedCallbacks::instance().clear();
        testing::SimulatedLibrary library({headset(sim::Model::KR28, c.contact)});
        ASSERT_TRUE(library.session->attach(HEADSET, R"({"protocol":"ProtocolKR28"})"));
        ASSERT_TRUE(waitUntil([] { return qualityUpdates().size() >= 3; }));
        for (const nlohmann::json& update : qualityUpdates()) {
            // Twelve EEG channels plus Ref and DRL. The exact count matters because the loop below
            // checks only the keys that are present.
            ASSERT_EQ(update.size(), 14u) << update.dump();
            for (const auto& [key, word] : update.items()) {
                // Any key other than these two is held to the EEG words.
                const bool refOrDrl = key == "refQuality" || key == "drlQuality";
                EXPECT_TRUE((refOrDrl ? c.refDrl : c.eeg).count(word.get<std::string>()) != 0)
                    << key << " " << update.dump();
            }
        }
    }
}

TEST(SimulatedSignals, AKr28InMetricModeGetsTheContactLevelsItsContactGives) {
    // The shortened client timing is set before the library is created and connects.
    BleBridge::setClientTimingForTests(testing::fastBleClientTiming());
    const struct {
        sim::Contact contact;
        // Both ends are allowed: good contact may give 4 or 5, while poor and none must give
        // exactly 2 and 0.
        double low, high;
    } cases[] = {
        {sim::Contact::Good, 4, 5},
        {sim::Contact::Poor, 2, 2},
        {sim::Contact::None, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::contactName(c.contact));
        RecordedCallbacks::instance().clear();
        testing::SimulatedLibrary library({headset(sim::Model::KR28, c.contact)});
        ASSERT_TRUE(device_api_connect(library.handle(), HEADSET,
                                       R"({"protocol":"ProtocolKR28","connectionType":"ble","sessionType":"metrics"})"));
        // In packets of type "sensorQuality" the two raw EEG fields carry the contact levels of
        // the left and right sensor. Packets of other types, or with no type, are passed over. The
        // list is rebuilt at each call, so the wait below sees new packets.
        const auto levels = [] {
            std::vector<std::pair<double, double>> found;
            for (const auto& packet : ApiSession::packets(HEADSET)) {
                if (packet.value("packetType", "") == "sensorQuality") {
                    found.emplace_back(packet.at("ch1RawEEG").get<double>(), packet.at("ch2RawEEG").get<double>());
                }
            }
            return found;
        };
        // The condition needs two quality packets, not just any two, and may take up to 20 seconds
        // to be met.
        ASSERT_TRUE(waitUntil([&] { return levels().size() >= 2; }, std::chrono::seconds(20)));
        for (const auto& [left, right] : levels()) {
            for (const double level : {left, right}) {
                EXPECT_GE(level, c.low);
                EXPECT_LE(level, c.high);
            }
        }
    }
}

// The library declares the accelerometer in m/s² and the gyroscope in °/s:
// a headset at rest reads gravity, about 9.81, and a few degrees per second.
TEST(SimulatedSignals, TolvarAndPexaMotionAtRestIsInTheUnitsTheLibraryDeclares) {
    // Both models go through the same checks, each with a new library and a cleared recorder.
    for (const auto& [model, protocol] : {std::pair{sim::Model::Tolvar, "ProtocolTolvar"},
                                          std::pair{sim::Model::Pexa, "ProtocolPEXA"}}) {
        SCOPED_TRACE(protocol);
        RecordedCallbacks::instance().clear();
        testing::SimulatedLibrary library({headset(model, sim::Contact::Good)});
        ASSERT_TRUE(library.session->attach(HEADSET, std::string(R"({"protocol":")") + protocol + "\"}"));
        ASSERT_TRUE(waitUntil([] { return ApiSession::packets(HEADSET).size() >= 50; }));
        for (const auto& packet : ApiSession::packets(HEADSET)) {
            const double x = packet.at("accelerometerX"), y = packet.at("accelerometerY"),
                         z = packet.at("accelerometerZ");
            // The length of the vector does not depend on how the headset is turned: (0, 0, 9.81)
            // and (0, 6, 7.76) both give about 9.81. Readings left in g would give about 1 and
            // fail the lower bound.
            const double gravity = std::sqrt(x * x + y * y + z * z);
            ASSERT_GE(gravity, 9.0) << packet.dump();
            ASSERT_LE(gravity, 11.0) << packet.dump();
            for (const char* key : {"gyroscopeX", "gyroscopeY", "gyroscopeZ"}) {
                // Rotation may go either way, so the size of each axis is checked rather than its
                // sign.
                ASSERT_LE(std::fabs(packet.at(key).get<double>()), 10.0) << packet.dump();
            }
        }
    }
}

}  // namespace
}  // namespace quenza
