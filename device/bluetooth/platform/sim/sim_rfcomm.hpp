#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "device/bluetooth/platform/bluetooth_address.hpp"
#include "device/bluetooth/platform/rfcomm_platform.hpp"
#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/bluetooth/platform/sim/sim_config.hpp"
#include "device/bluetooth/platform/sim/sim_headset.hpp"

namespace quenza::sim {

using quenza::canonicalAddress;

// Classic Bluetooth over simulated headsets. Every event is delivered on the
// simulator's one delivery queue, where the headsets also run.
// Threads: any thread calls the platform operations; the delivery queue runs
// the headsets and the delegate calls. `mutex_` guards the channel table,
// the SDP results and the test counters.
class SimRfcomm final : public RfcommPlatform, private HeadsetLink {
public:
    explicit SimRfcomm(const Config& config);
    // Stops the delivery queue before the headsets go.
    ~SimRfcomm() override;

    std::string findDevice(const std::string& address) override;
    ServiceRecordLookup lookUpServiceRecord(const std::string& address, const std::uint8_t (&uuid)[16]) override;
    std::uint32_t performSdpQuery(const std::string& address, std::weak_ptr<RfcommDelegate> delegate) override;
    std::uint32_t openChannelAsync(const std::string& address, std::uint8_t channelId,
                                   std::weak_ptr<RfcommDelegate> delegate, RfcommChannelHandle& channel) override;
    std::uint32_t writeSync(RfcommChannelHandle channel, const std::uint8_t* bytes, std::size_t length) override;
    std::uint32_t closeChannel(RfcommChannelHandle channel) override;

    // For tests and the benchmark.
    SerialQueue& deliveryQueue() { return queue_; }
    int openChannelCount() const;
    int sdpQueryCount() const;
    // Open attempts per channel number, across all devices.
    std::map<std::uint8_t, int> openAttemptsByChannel() const;
    // Frames a headset has sent in its current stream (read on the delivery queue).
    std::uint64_t framesSent(const std::string& address);
    // The next `count` channel opens of the headset complete with an error.
    void failNextOpenCompletions(const std::string& address, int count);
    // Sends bytes from the headset on its command channel (KR28) or its one
    // channel, as if it had sent them unasked; for reply-matching tests.
    void sendFromHeadset(const std::string& address, const Bytes& bytes, bool onCommandChannel);
    // Every write the host made to one of the headset's channels, in order,
    // stamped when the write was made.
    struct Write {
        std::chrono::steady_clock::time_point at;
        std::uint8_t channelId = 0;
        Bytes bytes;
    };
    std::vector<Write> writesTo(const std::string& address) const;

private:
    struct Channel {
        std::string address;
        std::uint8_t channelId = 0;
        std::weak_ptr<RfcommDelegate> delegate;
        bool open = false;
    };
    struct Device {
        std::unique_ptr<Headset> headset;
        bool sdpDone = false;
        int immediateOpenErrors = 0;
        int completionFailures = 0;
    };

    void send(RfcommChannelHandle channel, const Bytes& bytes) override;
    void dropLink(const std::string& address) override;
    void resetChannel(RfcommChannelHandle channel, std::uint32_t reason) override;
    void completeOpen(RfcommChannelHandle handle);
    void deliverClosed(RfcommChannelHandle handle, std::weak_ptr<RfcommDelegate> delegate,
                       std::uint32_t reason = RFCOMM_SUCCESS);

    mutable std::mutex mutex_;
    std::map<std::string, Device> devices_;
    std::map<RfcommChannelHandle, Channel> channels_;
    RfcommChannelHandle nextHandle_ = 1;
    int sdpQueries_ = 0;
    std::map<std::uint8_t, int> openAttempts_;
    std::map<std::string, std::vector<Write>> writes_;
    // Declared last: stopped and joined first, before the headsets it runs go.
    SerialQueue queue_{"com.quenza.sim.rfcomm"};
};

}  // namespace quenza::sim
