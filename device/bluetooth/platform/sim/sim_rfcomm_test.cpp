/*
 * Runs the simulated Classic Bluetooth platform through its own operations and checks what it
 * delivers back. A test builds a simulator with one configured headset, opens channels with a
 * recording delegate and writes commands, while opens, data and closes arrive on the simulator's
 * delivery queue. The test thread therefore polls the recorder with a time limit, or passes an
 * empty task through the queue to let earlier work finish. The recorder's containers are shared by
 * both threads and are read under its mutex.
 */
#include "device/bluetooth/platform/sim/sim_rfcomm.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>

#include "device/base/headset_commands.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/sim_bluetooth.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza::sim {
namespace {

using quenza::testing::simDevice;
using quenza::testing::waitUntil;

constexpr const char* ADDRESS = "AA:BB:CC:DD:EE:01";

// Keeps everything the simulator delivers.
class RecordingDelegate final : public RfcommDelegate {
public:
    // The tests here make no SDP query, so there is nothing to keep.
    void sdpQueryComplete(const std::string&, std::uint32_t) override {}
    void rfcommChannelOpenComplete(RfcommChannelHandle channel, std::uint32_t status) override {
        std::lock_guard lock(mutex);
        opened[channel] = status;
    }
    void rfcommChannelData(RfcommChannelHandle channel, const std::uint8_t* bytes, std::size_t length) override {
        std::lock_guard lock(mutex);
        // Bytes are joined per channel, so a test can compare the whole stream however it was cut
        // into deliveries.
        auto& target = data[channel];
        target.insert(target.end(), bytes, bytes + length);
        blocks[channel].push_back(length);
    }
    void rfcommChannelClosed(RfcommChannelHandle channel, std::uint32_t) override {
        std::lock_guard lock(mutex);
        closed.push_back(channel);
    }
    // Returns a copy made under the lock, so the caller can inspect it while more data arrives. A
    // channel that has had no data gives an empty result, and the lookup adds an empty entry for
    // it.
    Bytes received(RfcommChannelHandle channel) {
        std::lock_guard lock(mutex);
        return data[channel];
    }
    // Guards the four containers below, which the delivery queue fills while the test thread reads
    // them.
    std::mutex mutex;
    std::map<RfcommChannelHandle, std::uint32_t> opened;
    std::map<RfcommChannelHandle, Bytes> data;
    std::map<RfcommChannelHandle, std::vector<std::size_t>> blocks;
    std::vector<RfcommChannelHandle> closed;
};

// The simulator is a local of each test body, so it is destroyed, and its queue stopped, before
// the recorder that this fixture owns.
class SimRfcommTest : public ::testing::Test {
protected:
    // Returns once the completion has arrived, whatever its status, so it also serves a test that
    // expects the open to fail. The checks are EXPECT because a fatal ASSERT cannot be used in a
    // function that returns a value.
    RfcommChannelHandle open(SimRfcomm& rfcomm, std::uint8_t channelId) {
        RfcommChannelHandle handle = NO_RFCOMM_CHANNEL;
        EXPECT_EQ(rfcomm.openChannelAsync(ADDRESS, channelId, delegate, handle), RFCOMM_SUCCESS);
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(delegate->mutex);
            return delegate->opened.count(handle) != 0;
        }));
        return handle;
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void write(SimRfcomm& rfcomm, RfcommChannelHandle channel, const Bytes& bytes) {
        ASSERT_EQ(rfcomm.writeSync(channel, bytes.data(), bytes.size()), RFCOMM_SUCCESS);
    }
    std::unique_ptr<SimRfcomm> make(DeviceConfig device) {
        Config config;
        config.devices.push_back(std::move(device));
        return std::make_unique<SimRfcomm>(config);
    }

    quenza::testing::TempHome home;
    quenza::testing::RecordingLogger& log = quenza::testing::RecordingLogger::install(LogLevel::INFO);
    // The simulator's channels hold the delegate by weak pointer, so this pointer is what keeps
    // the recorder alive.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(SimRfcommTest, AddressesAreFoundCaseInsensitivelyInCanonicalForm) {
    const auto rfcomm = make(simDevice(Model::KR28, ADDRESS));
    EXPECT_EQ(rfcomm->findDevice("aa:bb:cc:dd:ee:01"), ADDRESS);
    EXPECT_EQ(rfcomm->findDevice("AA-BB-CC-DD-EE-01"), ADDRESS);
    // In order: empty, one byte short, a digit that is not hexadecimal, one digit too many, and a
    // well-formed address that no headset has.
    for (const char* bad : {"", "AA:BB:CC:DD:EE", "AA:BB:CC:DD:EE:0G", "AA:BB:CC:DD:EE:011", "01:02:03:04:05:06"}) {
        EXPECT_EQ(rfcomm->findDevice(bad), "") << bad;
    }
}

TEST_F(SimRfcommTest, AKr28StreamsOnlyWithEegAndRawModeOn) {
    DeviceConfig device = simDevice(Model::KR28, ADDRESS);
    device.speed = 0;
    const auto rfcomm = make(device);
    // Commands and their replies use channel 1, while the frames arrive on channel 25.
    const auto commands = open(*rfcomm, 1);
    const auto data = open(*rfcomm, 25);
    write(*rfcomm, commands, ENABLE_RAW_MODE_COMMAND_RFCOMM);
    // Waiting for the whole 9-byte reply shows that the headset has handled raw mode, so the
    // silence checked next is not just a command still on its way.
    ASSERT_TRUE(waitUntil([&] { return delegate->received(commands).size() == 9; }));
    EXPECT_TRUE(delegate->received(data).empty());
    write(*rfcomm, commands, ENABLE_EEG_COMMAND_RFCOMM);
    ASSERT_TRUE(waitUntil([&] { return delegate->received(data).size() >= 63 * 100; }));
    EXPECT_EQ(delegate->received(data)[0], 0xAA);
    write(*rfcomm, commands, DISABLE_RAW_MODE_COMMAND_RFCOMM);
    // The queue runs its tasks one at a time, so once this empty task has run, so has the work
    // queued before it. The second pass gives a stream that was still running the chance to add
    // data.
    ASSERT_TRUE(rfcomm->deliveryQueue().sync([] {}));
    const std::size_t stopped = delegate->received(data).size();
    ASSERT_TRUE(rfcomm->deliveryQueue().sync([] {}));
    EXPECT_EQ(delegate->received(data).size(), stopped);
    // The stream stops between frames: what arrived is a whole number of 63-byte frames.
    EXPECT_EQ(stopped % 63, 0u);
}

TEST_F(SimRfcommTest, ATolvarAnswersInItsStreamUnlessTheCommandIsSilent) {
    for (const bool silent : {false, true}) {
        DeviceConfig device = simDevice(Model::Tolvar, ADDRESS);
        device.battery = 42;
        device.replay = home.path() + "/empty.bin";  // no frames, only replies
        std::ofstream(device.replay).flush();
        if (silent) {
            device.faults.silentCommands = {0x05};
        }
        const auto rfcomm = make(device);
        const auto channel = open(*rfcomm, 6);
        write(*rfcomm, channel, GET_BATTERY_LEVEL_COMMAND_TOLVAR);
        write(*rfcomm, channel, {0xF7, 0x02});
        // The battery reply has 7 bytes and the other has 9, so both make 16 and a silent battery
        // command leaves 9.
        ASSERT_TRUE(waitUntil([&] { return delegate->received(channel).size() >= (silent ? 9u : 16u); }));
        const Bytes got = delegate->received(channel);
        Bytes battery{0xF6, 0x05, 0xF1};
        // The level travels as a 32-bit float, low byte first: 42.0f is 0x42280000, sent as 00 00
        // 28 42.
        const auto bits = std::bit_cast<std::uint32_t>(42.0f);
        for (int i = 0; i < 4; ++i) {
            battery.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        }
        if (silent) {
            EXPECT_EQ(Bytes(got.begin(), got.begin() + 3), (Bytes{0xF6, 0x02, 0xF1}));
        } else {
            EXPECT_EQ(Bytes(got.begin(), got.begin() + 7), battery);
            EXPECT_EQ(Bytes(got.begin() + 7, got.begin() + 10), (Bytes{0xF6, 0x02, 0xF1}));
        }
        // The next pass builds a new simulator whose handles start at 1 again, so a fresh recorder
        // keeps the two passes' bytes apart.
        delegate = std::make_shared<RecordingDelegate>();
    }
}

TEST_F(SimRfcommTest, AReplayFileIsSentInFrameBlocksThenTheStreamStopsAndTheChannelStaysOpen) {
    DeviceConfig device = simDevice(Model::Pexa, ADDRESS);
    device.speed = 0;
    device.replay = home.path() + "/replay.bin";
    // Five 88-byte frames and a tail of 10 bytes, 450 in all, so the end of the file is not on a
    // frame boundary.
    Bytes contents(88 * 5 + 10);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        contents[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::ofstream(device.replay, std::ios::binary).write(reinterpret_cast<const char*>(contents.data()),
                                                         static_cast<std::streamsize>(contents.size()));
    const auto rfcomm = make(device);
    const auto channel = open(*rfcomm, 6);
    ASSERT_TRUE(waitUntil([&] { return delegate->received(channel).size() == contents.size(); }));
    ASSERT_TRUE(rfcomm->deliveryQueue().sync([] {}));
    EXPECT_EQ(delegate->received(channel), contents);
    EXPECT_EQ(rfcomm->openChannelCount(), 1);
    const Bytes probe{0xF7, 0x05};
    EXPECT_EQ(rfcomm->writeSync(channel, probe.data(), probe.size()), RFCOMM_SUCCESS);
}

TEST_F(SimRfcommTest, DroppedFramesLeaveGapsAndCorruptBytesBreakChecksums) {
    DeviceConfig device = simDevice(Model::Tolvar, ADDRESS);
    device.speed = 0;
    device.faults.dropFrames = 0.25;
    device.faults.corruptBytes = 0.002;
    const auto rfcomm = make(device);
    const auto channel = open(*rfcomm, 6);
    ASSERT_TRUE(waitUntil([&] { return delegate->received(channel).size() >= 76 * 4000; }));
    const Bytes got = delegate->received(channel);
    int gaps = 0;
    int damaged = 0;
    std::uint32_t previous = 0;
    const std::size_t frames = 4000;
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint8_t* frame = got.data() + f * 76;
        // Bytes 1 to 75 of an undamaged frame add up to 0 modulo 256; byte 0 is outside the sum.
        std::uint8_t sum = 0;
        for (int i = 1; i < 76; ++i) {
            sum = static_cast<std::uint8_t>(sum + frame[i]);
        }
        if (sum != 0) {
            ++damaged;
            // A damaged frame leaves `previous` as it was, so the next good frame also counts as a
            // gap even if nothing was dropped between them.
            continue;
        }
        std::uint32_t offset = 0;
        std::memcpy(&offset, frame + 42, 4);
        // The offset grows by 8 per generated frame: 80 followed by 96 means that the frame with
        // 88 is absent.
        if (f > 0 && offset != previous + 8) {
            ++gaps;
        }
        previous = offset;
    }
    // A quarter lost and one frame in seven damaged, give or take.
    EXPECT_GT(gaps, 600);
    EXPECT_LT(gaps, 1400);
    // At 0.002 per byte, a 76-byte frame is hit with a chance of 1 - 0.998^76, about 0.14, or some
    // 560 of the 4000.
    EXPECT_GT(damaged, 200);
    EXPECT_LT(damaged, 1000);
}

TEST_F(SimRfcommTest, TheLinkDropClosesEveryChannelOfTheHeadset) {
    DeviceConfig device = simDevice(Model::KR28, ADDRESS);
    device.faults.linkDropAfterMs = 50;
    const auto rfcomm = make(device);
    const auto commands = open(*rfcomm, 1);
    const auto data = open(*rfcomm, 25);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(delegate->mutex);
        return delegate->closed.size() == 2;
    }));
    EXPECT_EQ(rfcomm->openChannelCount(), 0);
    EXPECT_EQ(rfcomm->writeSync(commands, ENABLE_EEG_COMMAND_RFCOMM.data(), 9), RFCOMM_ERROR_NOT_OPEN);
    // Once the link has dropped, the old handles are refused for writing and closing alike.
    EXPECT_EQ(rfcomm->closeChannel(data), RFCOMM_ERROR_NOT_OPEN);
}

TEST_F(SimRfcommTest, AChannelTheHeadsetDoesNotHaveFailsInItsCompletion) {
    const auto rfcomm = make(simDevice(Model::Tolvar, ADDRESS));
    const auto handle = open(*rfcomm, 5);
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->opened[handle], RFCOMM_ERROR_NO_CHANNEL);
    RfcommChannelHandle unused = NO_RFCOMM_CHANNEL;
    // An unknown headset is refused by the call itself, whereas a missing channel on a known one
    // is reported only in the completion.
    EXPECT_EQ(rfcomm->openChannelAsync("01:02:03:04:05:06", 6, delegate, unused), RFCOMM_ERROR_NO_DEVICE);
}

}  // namespace
}  // namespace quenza::sim
