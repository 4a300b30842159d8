/*
 * Carries RFCOMM traffic between the host and the simulated headsets. Opening, writing and closing
 * return a status at once, while the work itself runs later on queue_ and reports to the channel's
 * delegate. A channel enters channels_ in openChannelAsync, becomes usable in completeOpen and
 * leaves when its open fails or deliverClosed runs. The headsets answer through send, dropLink and
 * resetChannel. mutex_ guards the maps and is released before channel events or data reach a
 * headset or delegate, so either may call back in.
 */
#include "device/bluetooth/platform/sim/sim_rfcomm.hpp"

#include <cstring>
#include <future>

namespace quenza::sim {
namespace {

using std::chrono::milliseconds;
constexpr int SDP_QUERY_MS = 20;

}  // namespace

SimRfcomm::SimRfcomm(const Config& config) {
    for (const auto& device : config.devices) {
        // The key is the address as configured, while host lookups use the canonical form, so an
        // address must be configured in that form to be found.
        Device& entry = devices_[device.address];
        entry.headset = std::make_unique<Headset>(device, static_cast<HeadsetLink&>(*this), queue_);
        // The two failure counts are copied because they count down as opens are tried, while the
        // configuration stays as it was.
        entry.completionFailures = device.openFailuresBeforeSuccess;
        entry.immediateOpenErrors = device.immediateOpenErrors;
    }
}

// Queued tasks hold a bare `this`, so the queue is shut down before the members they use are
// destroyed.
SimRfcomm::~SimRfcomm() { queue_.shutdown(); }

std::string SimRfcomm::findDevice(const std::string& address) {
    const std::string canonical = canonicalAddress(address);
    std::lock_guard lock(mutex_);
    return devices_.count(canonical) != 0 ? canonical : std::string{};
}

ServiceRecordLookup SimRfcomm::lookUpServiceRecord(const std::string& address, const std::uint8_t (&uuid)[16]) {
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(canonicalAddress(address));
    if (found == devices_.end() || std::memcmp(uuid, kSPPUUIDBytes, sizeof kSPPUUIDBytes) != 0) {
        return {};
    }
    const DeviceConfig& config = found->second.headset->config();
    // Unless the record is configured as cached, it shows up only after an SDP query has
    // succeeded.
    if (!config.serviceRecordCached && !found->second.sdpDone) {
        return {};
    }
    return {true, found->second.headset->serviceChannel()};
}

// RFCOMM_SUCCESS means only that the query has begun; its outcome reaches sdpQueryComplete 20 ms
// later, if the delegate still exists.
std::uint32_t SimRfcomm::performSdpQuery(const std::string& address, std::weak_ptr<RfcommDelegate> delegate) {
    const std::string canonical = canonicalAddress(address);
    {
        std::lock_guard lock(mutex_);
        if (devices_.count(canonical) == 0) {
            return RFCOMM_ERROR_NO_DEVICE;
        }
        ++sdpQueries_;
    }
    queue_.after(milliseconds(SDP_QUERY_MS), [this, canonical, delegate] {
        std::uint32_t status = RFCOMM_SUCCESS;
        {
            std::lock_guard lock(mutex_);
            Device& device = devices_.at(canonical);
            if (device.headset->config().sdpFails) {
                status = RFCOMM_ERROR_TIMEOUT;
            } else {
                device.sdpDone = true;
            }
        }
        if (auto receiver = delegate.lock()) {
            receiver->sdpQueryComplete(canonical, status);
        }
    });
    return RFCOMM_SUCCESS;
}

std::uint32_t SimRfcomm::openChannelAsync(const std::string& address, std::uint8_t channelId,
                                          std::weak_ptr<RfcommDelegate> delegate, RfcommChannelHandle& channel) {
    const std::string canonical = canonicalAddress(address);
    int delayMs = 0;
    {
        std::lock_guard lock(mutex_);
        const auto found = devices_.find(canonical);
        if (found == devices_.end()) {
            return RFCOMM_ERROR_NO_DEVICE;
        }
        // Counted before the refusal below, so refused attempts are included; those for an unknown
        // device are not.
        ++openAttempts_[channelId];
        // With a count of 2, the first two calls are refused without a handle and the third goes
        // ahead.
        if (found->second.immediateOpenErrors > 0) {
            --found->second.immediateOpenErrors;
            return RFCOMM_ERROR_REFUSED;
        }
        channel = nextHandle_++;
        // Registered as not open, so writes are rejected until completeOpen has accepted the
        // channel.
        channels_[channel] = Channel{canonical, channelId, std::move(delegate), false};
        delayMs = found->second.headset->config().openCompleteDelayMs;
    }
    const RfcommChannelHandle handle = channel;
    queue_.after(milliseconds(delayMs), [this, handle] { completeOpen(handle); });
    return RFCOMM_SUCCESS;
}

// Settles a pending open. The countdown comes last, so an attempt on a missing or failing channel
// does not use it up: with completionFailures at 1, the first otherwise good open times out and
// the next succeeds.
void SimRfcomm::completeOpen(RfcommChannelHandle handle) {
    std::weak_ptr<RfcommDelegate> delegate;
    std::uint32_t status = RFCOMM_SUCCESS;
    Headset* headset = nullptr;
    std::uint8_t channelId = 0;
    {
        std::lock_guard lock(mutex_);
        const auto found = channels_.find(handle);
        if (found == channels_.end()) {
            return;  // closed before it opened
        }
        Device& device = devices_.at(found->second.address);
        delegate = found->second.delegate;
        channelId = found->second.channelId;
        if (!device.headset->hasChannel(channelId)) {
            status = RFCOMM_ERROR_NO_CHANNEL;
        } else if (device.headset->config().failingChannels.count(channelId) != 0) {
            status = RFCOMM_ERROR_TIMEOUT;
        } else if (device.completionFailures > 0) {
            --device.completionFailures;
            status = RFCOMM_ERROR_TIMEOUT;
        }
        if (status == RFCOMM_SUCCESS) {
            found->second.open = true;
            headset = device.headset.get();
        } else {
            // A failed handle is forgotten at once, and closing it later returns
            // RFCOMM_ERROR_NOT_OPEN.
            channels_.erase(found);
        }
    }
    // The headset learns of the channel before the host does, so it is ready for whatever the
    // delegate writes on hearing of success.
    if (headset != nullptr) {
        headset->channelOpened(handle, channelId);
    }
    if (auto receiver = delegate.lock()) {
        receiver->rfcommChannelOpenComplete(handle, status);
    }
}

std::uint32_t SimRfcomm::writeSync(RfcommChannelHandle channel, const std::uint8_t* bytes, std::size_t length) {
    // A null pointer is accepted with length 0, as an empty write.
    if (bytes == nullptr && length > 0) {
        return RFCOMM_ERROR_NOT_OPEN;
    }
    Bytes copy(bytes, bytes + length);
    {
        std::lock_guard lock(mutex_);
        const auto found = channels_.find(channel);
        if (found == channels_.end() || !found->second.open) {
            return RFCOMM_ERROR_NOT_OPEN;
        }
        // Logged on acceptance, so writesTo can list bytes that the headset never receives because
        // the channel closed first. The log needs its own copy, since the task below takes over
        // this one.
        writes_[found->second.address].push_back({std::chrono::steady_clock::now(), found->second.channelId, copy});
    }
    queue_.async([this, channel, copy = std::move(copy)] {
        Headset* headset = nullptr;
        {
            std::lock_guard lock(mutex_);
            // Looked up again because the channel may have closed between the call and this task.
            const auto found = channels_.find(channel);
            if (found == channels_.end() || !found->second.open) {
                return;
            }
            headset = devices_.at(found->second.address).headset.get();
        }
        headset->received(channel, copy);
    });
    return RFCOMM_SUCCESS;
}

std::uint32_t SimRfcomm::closeChannel(RfcommChannelHandle channel) {
    std::weak_ptr<RfcommDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        const auto found = channels_.find(channel);
        if (found == channels_.end()) {
            return RFCOMM_ERROR_NOT_OPEN;
        }
        delegate = found->second.delegate;
        // Stops traffic both ways immediately. The entry stays because deliverClosed needs its
        // address to find the headset.
        found->second.open = false;
    }
    queue_.async([this, channel, delegate] { deliverClosed(channel, delegate); });
    return RFCOMM_SUCCESS;
}

// Whichever call erases the entry reports the close. If a channel is closed twice, or closed by
// the host while the link drops, the later call finds nothing and returns, so headset and delegate
// hear of it once.
void SimRfcomm::deliverClosed(RfcommChannelHandle handle, std::weak_ptr<RfcommDelegate> delegate,
                              std::uint32_t reason) {
    Headset* headset = nullptr;
    {
        std::lock_guard lock(mutex_);
        const auto found = channels_.find(handle);
        if (found == channels_.end()) {
            return;
        }
        headset = devices_.at(found->second.address).headset.get();
        channels_.erase(found);
    }
    headset->channelClosed(handle);
    if (auto receiver = delegate.lock()) {
        receiver->rfcommChannelClosed(handle, reason);
    }
}

// Calls the delegate directly on the caller's thread, passing a pointer into the caller's buffer.
// Bytes for a channel that is not open are dropped.
void SimRfcomm::send(RfcommChannelHandle channel, const Bytes& bytes) {
    std::weak_ptr<RfcommDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        const auto found = channels_.find(channel);
        if (found == channels_.end() || !found->second.open) {
            return;
        }
        delegate = found->second.delegate;
    }
    if (auto receiver = delegate.lock()) {
        receiver->rfcommChannelData(channel, bytes.data(), bytes.size());
    }
}

void SimRfcomm::dropLink(const std::string& address) {
    std::vector<std::pair<RfcommChannelHandle, std::weak_ptr<RfcommDelegate>>> dropped;
    {
        std::lock_guard lock(mutex_);
        // Handles are gathered first because deliverClosed locks mutex_ and erases from channels_,
        // which must not happen during this loop. Marking them all closed in one pass also stops
        // writes to the others while the first is being reported. Channels still waiting to open
        // are included.
        for (auto& [handle, channel] : channels_) {
            if (channel.address == address) {
                channel.open = false;
                dropped.emplace_back(handle, channel.delegate);
            }
        }
    }
    for (const auto& [handle, delegate] : dropped) {
        deliverClosed(handle, delegate);
    }
}

// Unlike closeChannel, this reports the close before returning and passes on the given reason.
void SimRfcomm::resetChannel(RfcommChannelHandle channel, std::uint32_t reason) {
    std::weak_ptr<RfcommDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        const auto found = channels_.find(channel);
        if (found == channels_.end()) {
            return;
        }
        found->second.open = false;
        delegate = found->second.delegate;
    }
    deliverClosed(channel, delegate, reason);
}

// Leaves out channels still opening and those closed but not yet delivered.
int SimRfcomm::openChannelCount() const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& entry : channels_) {
        count += entry.second.open ? 1 : 0;
    }
    return count;
}

int SimRfcomm::sdpQueryCount() const {
    std::lock_guard lock(mutex_);
    return sdpQueries_;
}

std::map<std::uint8_t, int> SimRfcomm::openAttemptsByChannel() const {
    std::lock_guard lock(mutex_);
    return openAttempts_;
}

std::uint64_t SimRfcomm::framesSent(const std::string& address) {
    std::uint64_t frames = 0;
    // The headset has no lock of its own and changes its counter on the queue, so the counter is
    // read there too.
    queue_.sync([&] {
        std::lock_guard lock(mutex_);
        const auto found = devices_.find(address);
        if (found != devices_.end()) {
            frames = found->second.headset->framesSent();
        }
    });
    return frames;
}

std::vector<SimRfcomm::Write> SimRfcomm::writesTo(const std::string& address) const {
    std::lock_guard lock(mutex_);
    const auto found = writes_.find(address);
    return found == writes_.end() ? std::vector<Write>{} : found->second;
}

// Replaces whatever remains of the countdown instead of adding to it; 0 ends the failures.
// Immediate refusals are counted separately.
void SimRfcomm::failNextOpenCompletions(const std::string& address, int count) {
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(address);
    if (found != devices_.end()) {
        found->second.completionFailures = count;
    }
}

void SimRfcomm::sendFromHeadset(const std::string& address, const Bytes& bytes, bool onCommandChannel) {
    queue_.async([this, address, bytes, onCommandChannel] {
        RfcommChannelHandle target = NO_RFCOMM_CHANNEL;
        {
            std::lock_guard lock(mutex_);
            const auto device = devices_.find(address);
            if (device == devices_.end()) {
                return;
            }
            const std::uint8_t wanted = onCommandChannel ? device->second.headset->serviceChannel() : KR28_DATA_CHANNEL;
            for (const auto& [handle, channel] : channels_) {
                // A KR28 must match the wanted channel; for other models, which use a single
                // channel, any open one will do. If several match, the last one visited wins.
                if (channel.address == address && channel.open &&
                    (channel.channelId == wanted ||
                     device->second.headset->config().model != Model::KR28)) {
                    target = handle;
                }
            }
        }
        // Called after the block above has released mutex_, because send locks it again.
        send(target, bytes);
    });
}

}  // namespace quenza::sim
