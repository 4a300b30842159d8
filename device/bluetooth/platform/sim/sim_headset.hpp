#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "device/bluetooth/platform/rfcomm_platform.hpp"
#include "device/bluetooth/platform/sim/sim_config.hpp"
#include "device/bluetooth/platform/sim/sim_frames.hpp"
#include "device/base/bytes.hpp"

namespace quenza {
class SerialQueue;
}

namespace quenza::sim {

// What a headset can do to its side of the radio link.
class HeadsetLink {
public:
    virtual ~HeadsetLink() = default;
    // Sends bytes to the host on one of the headset's open channels.
    virtual void send(RfcommChannelHandle channel, const Bytes& bytes) = 0;
    // The radio link drops: every open channel of this headset closes.
    virtual void dropLink(const std::string& address) = 0;
    // The headset closes one of its channels; `reason` as the host's platform
    // would give it (RFCOMM_SUCCESS: none).
    virtual void resetChannel(RfcommChannelHandle channel, std::uint32_t reason) = 0;
};

// The RFCOMM channel on which a KR28 streams its frames.
inline constexpr std::uint8_t KR28_DATA_CHANNEL = 25;

// One simulated headset: answers the command table as the real one does and
// streams frames (generated, or from a replay file) at the model's rate.
// Threads: only the simulator's delivery queue calls it (commands, channel
// events and its own stream timer), so it needs no lock.
class Headset {
public:
    Headset(DeviceConfig config, HeadsetLink& link, SerialQueue& queue);

    const DeviceConfig& config() const { return config_; }
    // Whether the headset listens on this RFCOMM channel.
    bool hasChannel(std::uint8_t channelId) const;
    std::uint8_t serviceChannel() const;

    void channelOpened(RfcommChannelHandle channel, std::uint8_t channelId);
    void channelClosed(RfcommChannelHandle channel);
    void received(RfcommChannelHandle channel, const Bytes& bytes);

    // Frames sent so far in the current stream (for tests and the benchmark).
    std::uint64_t framesSent() const { return framesSent_; }

private:
    void handleKr28Command(RfcommChannelHandle channel, const Bytes& command);
    void handleSerialCommand(RfcommChannelHandle channel, const Bytes& command);
    void reply(RfcommChannelHandle channel, std::uint8_t identifier, Bytes bytes);
    void updateStreaming();
    void startStream(RfcommChannelHandle channel);
    void stopStream();
    void tick(std::uint64_t generation);
    bool nextBlock(Bytes& out);
    // The six clock bytes (seconds, zone offset) of a clock command at `at`.
    void setClock(const Bytes& command, std::size_t at);
    Bytes clockBytes() const;

    DeviceConfig config_;
    HeadsetLink& link_;
    SerialQueue& queue_;
    std::mt19937 random_;

    RfcommChannelHandle commandChannel_ = NO_RFCOMM_CHANNEL;
    RfcommChannelHandle dataChannel_ = NO_RFCOMM_CHANNEL;  // Tolvar/Pexa: the one channel
    bool eegEnabled_ = false;
    bool rawMode_ = false;
    bool linkUp_ = false;
    std::uint64_t linkGeneration_ = 0;  // links that came up so far
    // Seconds and zone offset as the host last set them.
    std::uint32_t clockSeconds_ = 0;
    std::int16_t clockOffsetMinutes_ = 0;
    std::chrono::steady_clock::time_point clockSetAt_{};

    // The stream.
    bool streaming_ = false;
    std::uint64_t streamGeneration_ = 0;
    std::chrono::steady_clock::time_point streamStart_{};
    std::uint64_t framesDue_ = 0;  // frames generated or skipped so far
    std::uint64_t framesSent_ = 0;
    std::unique_ptr<FrameGenerator> generator_;
    Bytes replay_;
    std::size_t replayPosition_ = 0;
    bool replayLoaded_ = false;
};

}  // namespace quenza::sim
