#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "device/engine/lsl/lsl_library.hpp"
#include "device/engine/streamer.hpp"
#include "device/protocols/veltrana_protocol.hpp"

namespace quenza {

inline constexpr const char* LSL_STREAMER_NAME = "LSLStreamer";

class Connection;

// The single channel of a metrics session's stream.
inline const std::vector<LSLMetadataField> P2_CHANNELS{{"Focus", "unitless", "MISC"}};
inline constexpr const char* DEFAULT_LSL_STREAM_NAME = "VeltranaStream";
inline constexpr const char* LSL_MANUFACTURER = "VeltranaStream";

// One liblsl stream description, destroyed with the object.
class LslStreamInfo {
public:
    LslStreamInfo(const LslLibrary& library, lsl_streaminfo info) : library_(&library), info_(info) {}
    LslStreamInfo(LslStreamInfo&& other) noexcept : library_(other.library_), info_(other.info_) {
        other.info_ = nullptr;
    }
    LslStreamInfo& operator=(LslStreamInfo&&) = delete;
    LslStreamInfo(const LslStreamInfo&) = delete;
    LslStreamInfo& operator=(const LslStreamInfo&) = delete;
    ~LslStreamInfo() {
        if (info_ != nullptr) {
            library_->destroy_streaminfo(info_);
        }
    }

    const LslLibrary& library() const { return *library_; }
    lsl_streaminfo get() const { return info_; }

private:
    const LslLibrary* library_;
    lsl_streaminfo info_;
};

// The description of one attachment's stream: name from `lslStreamName`
// (default "VeltranaStream"), type "EEG", float32 samples, source id = the
// device id, and a "channels" tree with one "label", "unit" and "type" per
// sample value (consumers such as mne-lsl scale by the unit: without one they
// read EEG as volts). A metrics session has the one Focus channel at 1 Hz;
// otherwise the EEG channels eeg1.. come first, then the protocol's metadata
// channels.
// Logs "Creating LSL stream". Throws std::runtime_error when liblsl is not
// available or refuses the description.
LslStreamInfo makeStreamInfo(const Connection& connection, const VeltranaProtocol& protocol,
                             const LslLibrary& library = LslLibrary::instance());

// Publishes every packet as one Lab Streaming Layer sample.
// Threads: the connection thread and, in metric mode, the Bluetooth Low Energy
// queue push at once (liblsl's outlet is thread-safe); `errorLogged` is atomic
// so exactly one failure is logged. No lock of its own.
class LSLStreamer final : public Streamer {
public:
    // Opens the outlet (chunk size 0, 360 s of buffering); throws
    // std::runtime_error when liblsl cannot make it.
    LSLStreamer(LslStreamInfo info, Connection& connection);
    ~LSLStreamer() override;

    void handlePacket(const std::shared_ptr<Packet>& packet) override;
    void flush() override {}

    std::size_t channelCount() const { return channelCount_; }

private:
    void push(const std::vector<float>& sample);

    const LslLibrary& library_;
    lsl_outlet outlet = nullptr;
    Connection& connection;
    std::size_t channelCount_ = 0;
    std::atomic<bool> errorLogged{false};
};

}  // namespace quenza
