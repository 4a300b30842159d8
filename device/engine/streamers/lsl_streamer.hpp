#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "device/engine/lsl/lsl_library.hpp"
#include "device/connection/streamer.hpp"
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

// Publishes every packet as one Lab Streaming Layer sample, stamped with
// liblsl's clock when the packet comes in. The samples of one burst of
// arriving bytes (Streamer::handleBurstPacket) are kept and pushed as one
// chunk at the burst's end, each with its own time stamp, so liblsl wakes its
// sending thread once per burst rather than once per sample; a packet from
// anywhere else is pushed at once.
// Threads: the connection thread's read loop calls handleBurstPacket and
// endBurst; in metric mode the Bluetooth Low Energy queue calls handlePacket
// from its own thread, at any time, also during a burst; a recording's stop
// (a device API thread) or a lost link (the BLE queue) calls flush; the
// destructor runs on whichever thread lets the streamer go last (a detach's,
// or the connection thread when the list it walked was replaced meanwhile).
// `mutex` guards the kept samples and is held across every push, so samples
// reach the outlet in the order of their time stamps (taken under it too)
// and nothing is pushed twice; liblsl's outlet is thread-safe. `errorLogged`
// is atomic so exactly one failure is logged. The streamer list that calls
// it is published read-only and may be replaced during a burst: a streamer
// left out of the list then is not told the burst ended, so its flush and its
// destructor push what it keeps, and a stop or a detach never drops a sample.
class LSLStreamer final : public Streamer {
public:
    // A burst keeps at most this long a stretch of samples (by their time
    // stamps): a byte queue that never empties under load still has its
    // samples pushed at least this often.
    static constexpr double MAX_KEPT_SECONDS = 0.05;

    // Opens the outlet (chunk size 0, 360 s of buffering); throws
    // std::runtime_error when liblsl cannot make it. `maxKeptSeconds` is
    // MAX_KEPT_SECONDS but in tests of whole chunks on a loaded machine.
    LSLStreamer(LslStreamInfo info, Connection& connection, double maxKeptSeconds = MAX_KEPT_SECONDS);
    // Pushes what a burst still keeps, then closes the outlet.
    ~LSLStreamer() override;

    // Pushes the sample at once (after anything a burst keeps).
    void handlePacket(const std::shared_ptr<Packet>& packet) override;
    // Keeps the sample until the burst ends, or until the kept samples span
    // `maxKeptSeconds`.
    void handleBurstPacket(const std::shared_ptr<Packet>& packet) override;
    void endBurst() override;
    void flush() override;

    std::size_t channelCount() const { return channelCount_; }

private:
    // Stamps and keeps the packet's sample when it is one to publish; then
    // pushes everything kept when `pushNow` or the cap says so.
    void take(const std::shared_ptr<Packet>& packet, bool pushNow);
    void pushKept();
    // Runs `work`; what it throws goes to reportFailure, never to the caller.
    template <typename Work>
    void reporting(Work work);
    // Logs the first failure only.
    void reportFailure(const char* what);

    const LslLibrary& library_;
    lsl_outlet outlet = nullptr;
    Connection& connection;
    std::size_t channelCount_ = 0;
    const double maxKeptSeconds_;
    std::mutex mutex;
    // The kept samples' values one sample after another, and their stamps.
    std::vector<float> keptValues;
    std::vector<double> keptTimestamps;
    std::atomic<bool> errorLogged{false};
};

}  // namespace quenza
