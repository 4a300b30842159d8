/*
 * Opens, uses and closes the RFCOMM channels to one headset. Opens are asynchronous: a connecting
 * thread starts one, then polls the state fields, releasing the lock between looks, until a
 * platform callback has changed them or the polls run out. Callbacks recognise a channel by
 * comparing its handle with the two held ones, so the client takes a handle out of its field
 * before closing that channel, and the close is then not read as a lost link. A device must be
 * found before a channel is opened, and a recorded link loss blocks further opens until the next
 * find or disconnect.
 */
#include "device/bluetooth/bluetooth_client.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/bluetooth/system_log.hpp"
#include "device/base/headset_commands.hpp"

namespace quenza {
namespace {

using bt::hex8;
using bt::systemLog;

constexpr std::uint8_t KR28_DATA_CHANNEL_ID = 25;
// A KR28 reply frame: FF 04 00 <payload length> <4 bytes> <payload>.
constexpr std::uint8_t REPLY_FRAME_START = 0xFF;
// Reaches just past the identifier byte, so a buffer of at least this many bytes can be indexed at
// COMMAND_ID_INDEX.
constexpr std::size_t REPLY_HEADER_LENGTH = COMMAND_ID_INDEX + 1;

// Lines written more than once.
constexpr const char* CONNECTION_SUCCESSFUL = "[RFCOMM] connection was successful";
constexpr const char* CONNECTION_NOT_SUCCESSFUL = "[RFCOMM] connection was not successful";
constexpr const char* IGNORING_SEND_WHILE_DISCONNECTING = "⚠️ BT: ignoring sendCommand because isDisconnecting=YES";
constexpr const char* NO_COMMAND_CHANNEL = "🔴 BT: there is no channel for sending commands open";
constexpr const char* SDP_FAILED = "🔴 BT: SDP failed";
constexpr const char* LINK_GONE_NO_OPEN = "🔴 BT: the link to the headset is gone, opening no channel";
std::string dataChannelOpenFailed(std::uint32_t status) {
    return "🔴 BT: opening the data channel failed (" + hex8(status) + ")";
}

void sleepMs(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Process-wide, so that a ticket of a replaced client never matches its successor's.
RawDataTicket nextRawDataTicket() {
    // The increment comes before the value is returned, so the first ticket is 1 and the 0 of
    // RawDataTicket::None is not handed out. Being atomic, it gives clients on different threads
    // different numbers.
    static std::atomic<std::uint64_t> last{0};
    return static_cast<RawDataTicket>(++last);
}

}  // namespace

BluetoothClient::BluetoothClient(std::shared_ptr<RfcommPlatform> platform, SerialQueue& mainQueue, RfcommTiming timing)
    : platform_(std::move(platform)), mainQueue_(mainQueue), timing_(timing) {}

// No shared owner is left at this point, so the weak pointer that disconnect captures is already
// expired. The deferred job still closes the channels through its own reference to the platform
// and skips only the flag. The queue is held by reference and must outlive the client.
BluetoothClient::~BluetoothClient() { disconnect(); }

// Needs the client to be owned by a shared_ptr, because shared_from_this throws otherwise. Callers
// get a weak reference, which does not keep the client alive.
std::weak_ptr<RfcommDelegate> BluetoothClient::self() { return std::static_pointer_cast<RfcommDelegate>(shared_from_this()); }

// Starts an attach from a clean state. When the address is not found, the fields stay as they
// were, including a device kept by an earlier attach.
std::string BluetoothClient::findAndKeepDevice(const std::string& address) {
    const std::string found = platform_->findDevice(address);
    if (found.empty()) {
        systemLog("🔴 BT: did not find " + address);
        return {};
    }
    std::lock_guard lock(mutex_);
    device = found;
    // A flag left over from an earlier channel would make waitForCommandChannel report success
    // before the new channel is ready.
    isConnected = false;
    // The opens and both of their callers check this field, so a loss from the previous attach
    // would otherwise block the new one.
    linkLoss = LinkLoss::None;
    linkLossTold = false;
    return found;
}

// Makes up to two tries, each a start followed by a wait. With the default timing, a headset that
// does not answer costs about 5 s per try, so about 10 s before false is returned.
bool BluetoothClient::openRFCOMMChannelForSendingCommands(const std::string& address) {
    const std::string found = findAndKeepDevice(address);
    if (found.empty()) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // Numbers start at 1 here, which keeps them apart from the 0 that stands for no SDP answer
        // awaited.
        ++commandAttempt;
    }
    // The result is not used; the wait decides. An open that could not be started is therefore
    // retried only after the polls have run out.
    openCommandChannelFromRecord(false);
    if (waitForCommandChannel()) {
        systemLog(CONNECTION_SUCCESSFUL);
        return true;
    }
    {
        std::lock_guard lock(mutex_);
        // A channel that opened and went, or a refused key, is no time-out to retry.
        if (device.empty() || isDisconnecting || linkLoss != LinkLoss::None) {
            // Giving up also withdraws the question, so an SDP answer still on its way opens no
            // channel after false was returned.
            sdpAwaitedAttempt = 0;
            systemLog(CONNECTION_NOT_SUCCESSFUL);
            return false;
        }
    }
    systemLog("⚠️ BT: command channel timed out, retrying over established ACL…");
    RfcommChannelHandle stale = NO_RFCOMM_CHANNEL;
    {
        std::lock_guard lock(mutex_);
        stale = channelForSendingCommands;
        // The handle leaves the field before the channel is closed. Its closing event then matches
        // nothing, so it cannot clear the state of the retry or count as a link loss.
        channelForSendingCommands = NO_RFCOMM_CHANNEL;
        ++commandAttempt;
        sdpAwaitedAttempt = 0;
    }
    if (stale != NO_RFCOMM_CHANNEL) {
        platform_->closeChannel(stale);
    }
    openCommandChannelFromRecord(true);
    const bool connected = waitForCommandChannel();
    if (!connected) {
        std::lock_guard lock(mutex_);
        sdpAwaitedAttempt = 0;  // this attach gave up: a late answer is nobody's
    }
    systemLog(connected ? CONNECTION_SUCCESSFUL : CONNECTION_NOT_SUCCESSFUL);
    return connected;
}

// Takes one of two ways. A record with a channel number is opened directly; otherwise an SDP query
// is sent and sdpQueryComplete does the open when the answer comes. True does not mean the channel
// is ready: only isConnected, set by the open callback, says that.
bool BluetoothClient::openCommandChannelFromRecord(bool retry) {
    std::string address;
    {
        std::lock_guard lock(mutex_);
        address = device;
    }
    if (address.empty()) {
        return false;
    }
    const ServiceRecordLookup record = platform_->lookUpServiceRecord(address, kSPPUUIDBytes);
    if (record.hasRecord && record.channelId) {
        const int channelId = *record.channelId;
        if (!retry) {
            systemLog("✅ BT: " + address + " SDP cache hit (ch " + std::to_string(channelId) +
                      "), opening channel directly");
        }
        // Held across the open, so its completion cannot be handled before the
        // handle is stored.
        std::lock_guard lock(mutex_);
        RfcommChannelHandle handle = NO_RFCOMM_CHANNEL;
        const std::uint32_t status = platform_->openChannelAsync(address, *record.channelId, self(), handle);
        if (status != RFCOMM_SUCCESS) {
            if (!retry) {
                systemLog("🔴 BT: error opening channel from cache (" + hex8(status) + ")");
            }
            return false;
        }
        keepCommandChannel(handle);
        systemLog("📶 BT: RFCOMM channel " + std::to_string(channelId) + " opened correctly" +
                  (retry ? " (retry)" : ""));
        return true;
    }
    if (!retry) {
        systemLog("✅ BT: " + address + " device found, doing SDP query…");
    }
    {
        // Set before asking: the answer may come before performSdpQuery returns.
        std::lock_guard lock(mutex_);
        // Ties the question to the current try. If a new attach raises commandAttempt from 3 to 4
        // while 3 is still awaited, the answer no longer fits and is dropped.
        sdpAwaitedAttempt = commandAttempt;
    }
    if (platform_->performSdpQuery(address, self()) != RFCOMM_SUCCESS) {
        std::lock_guard lock(mutex_);
        sdpAwaitedAttempt = 0;
        systemLog(SDP_FAILED);
    }
    return true;
}

void BluetoothClient::keepCommandChannel(RfcommChannelHandle handle) {
    // The field already holds the new handle when the old channel is closed, so the old one's
    // closing event is ignored. The comparison below covers a platform that hands out the same
    // handle again, where closing it would close the new channel.
    const RfcommChannelHandle replaced = std::exchange(channelForSendingCommands, handle);
    if (replaced != NO_RFCOMM_CHANNEL && replaced != handle) {
        platform_->closeChannel(replaced);
        systemLog("🔒 BT: replaced command channel closed");
    }
}

// Looks first and sleeps after, so a channel that is already ready costs no pause. With the
// defaults there are 51 looks and 50 pauses of 100 ms, about 5 s. The lock is free during each
// pause, which lets the callbacks in.
bool BluetoothClient::waitForCommandChannel() {
    for (int pause = 0;; ++pause) {
        {
            std::lock_guard lock(mutex_);
            if (isConnected) {
                return true;
            }
            // A disconnect during the wait, or the link gone: this open can no longer complete.
            if (device.empty() || linkLoss != LinkLoss::None) {
                return false;
            }
        }
        if (pause == timing_.openPolls) {
            return false;
        }
        sleepMs(timing_.openPollMs);
    }
}

// Returns the state it last saw. Pending means the polls ran out, Failed that the platform
// reported an error, and None that a disconnect reset the state during the wait;
// finishDataChannelOpen relies on these differences.
BluetoothClient::OpenState BluetoothClient::waitForDataChannel() {
    for (int pause = 0;; ++pause) {
        {
            std::lock_guard lock(mutex_);
            if (dataChannelState != OpenState::Pending || device.empty() || pause == timing_.openPolls) {
                return dataChannelState;
            }
        }
        sleepMs(timing_.openPollMs);
    }
}

// Uses the device an earlier find has kept, so it fails when none was found or a disconnect has
// cleared it.
bool BluetoothClient::openRFCOMMChannelForReceivingRawData() {
    RfcommChannelHandle handle = NO_RFCOMM_CHANNEL;
    {
        std::lock_guard lock(mutex_);
        if (device.empty()) {
            systemLog("🔴 BT: did not find device in openRFCOMMChannelForReceivingRawData");
            return false;
        }
        if (linkLoss != LinkLoss::None) {
            systemLog(LINK_GONE_NO_OPEN);
            return false;
        }
        // Started with the lock held, so a completion on the delivery thread waits until the
        // handle is stored below. Handled earlier, it would match no channel and be lost, and the
        // open would time out.
        const std::uint32_t status = platform_->openChannelAsync(device, KR28_DATA_CHANNEL_ID, self(), handle);
        if (status != RFCOMM_SUCCESS) {
            systemLog(dataChannelOpenFailed(status));
            return false;
        }
        channelForReceivingRawData = handle;
        dataChannelState = OpenState::Pending;
        systemLog("✅ BT: data channel " + std::to_string(KR28_DATA_CHANNEL_ID) + " opened");
    }
    return finishDataChannelOpen(handle);
}

// Waits for the open and, when it did not succeed, cleans up after it. Must be called without the
// lock, since the wait sleeps and the callbacks need the lock to report.
bool BluetoothClient::finishDataChannelOpen(RfcommChannelHandle handle) {
    // The open is only started; an attach must not look open when its
    // completion fails or never comes.
    const OpenState state = waitForDataChannel();
    if (state == OpenState::Ready) {
        return true;
    }
    bool closeIt = false;
    {
        std::lock_guard lock(mutex_);
        // A disconnect during the wait has already taken the handle and scheduled its close, so
        // nothing is left to do here and the channel is not closed twice.
        if (channelForReceivingRawData == handle) {
            channelForReceivingRawData = NO_RFCOMM_CHANNEL;
            dataChannelState = OpenState::None;
            // Only an open that timed out is closed; one reported as failed just loses its handle.
            // The state is the one seen by the wait, so a completion arriving after the last look
            // comes too late: the channel is closed and the answer is false.
            closeIt = state == OpenState::Pending;
        }
    }
    if (closeIt) {
        systemLog("🔴 BT: data channel did not finish opening");
        platform_->closeChannel(handle);
    }
    return false;
}

// Tries the channels in the order given and stops at the first that becomes ready. For 0, 5, 7
// with the defaults, 0 is skipped, 5 may use up its 5 s and be closed, and then 7 is tried.
bool BluetoothClient::openRFCOMMChannelForCommandsAndData(const std::string& address,
                                                          const std::vector<std::int32_t>& channels) {
    const std::string found = findAndKeepDevice(address);
    if (found.empty()) {
        return false;
    }
    for (const std::int32_t channelId : channels) {
        if (channelId < 1 || channelId > 30) {
            continue;  // not an RFCOMM channel number
        }
        RfcommChannelHandle handle = NO_RFCOMM_CHANNEL;
        {
            std::lock_guard lock(mutex_);
            if (device != found) {
                return false;  // a disconnect came meanwhile
            }
            // Checked again for each channel: an open refused for missing authentication sets
            // linkLoss in its callback, and the remaining channels are then not tried.
            if (linkLoss != LinkLoss::None) {
                systemLog(LINK_GONE_NO_OPEN);
                return false;
            }
            systemLog("📶 BT: " + found + " opening channel " + std::to_string(channelId) + " for commands and data");
            const std::uint32_t status =
                platform_->openChannelAsync(found, static_cast<std::uint8_t>(channelId), self(), handle);
            if (status != RFCOMM_SUCCESS) {
                systemLog(dataChannelOpenFailed(status));
                continue;
            }
            channelForReceivingRawData = handle;
            dataChannelState = OpenState::Pending;
        }
        if (finishDataChannelOpen(handle)) {
            systemLog("✅ BT: data channel " + std::to_string(channelId) + " opened");
            return true;
        }
    }
    systemLog("🔴 BT: no channel of " + found + " opened for commands and data");
    return false;
}

bool BluetoothClient::sendCommand(const std::uint8_t* bytes, int length) {
    RfcommChannelHandle channel = NO_RFCOMM_CHANNEL;
    {
        std::lock_guard lock(mutex_);
        if (isDisconnecting) {
            systemLog(IGNORING_SEND_WHILE_DISCONNECTING);
            return false;
        }
        if (channelForSendingCommands == NO_RFCOMM_CHANNEL) {
            systemLog(NO_COMMAND_CHANNEL);
            return false;
        }
        // Copied so that the write runs without the lock and does not hold up the callbacks. A
        // disconnect may come in between, but it closes the channel only after the teardown delay,
        // which gives a write already under way time to finish.
        channel = channelForSendingCommands;
    }
    const std::size_t written = static_cast<std::size_t>(length) % 65536;
    return platform_->writeSync(channel, bytes, written) == RFCOMM_SUCCESS;
}

bool BluetoothClient::writeOnDataChannel(const std::uint8_t* bytes, int length) {
    RfcommChannelHandle channel = NO_RFCOMM_CHANNEL;
    {
        std::lock_guard lock(mutex_);
        if (isDisconnecting) {
            systemLog(IGNORING_SEND_WHILE_DISCONNECTING);
            return false;
        }
        // The handle is stored as soon as the open starts, so holding one is not enough; the open
        // must also have completed.
        if (channelForReceivingRawData == NO_RFCOMM_CHANNEL || dataChannelState != OpenState::Ready) {
            systemLog(NO_COMMAND_CHANNEL);
            return false;
        }
        channel = channelForReceivingRawData;
    }
    const std::size_t written = static_cast<std::size_t>(length) % 65536;
    return platform_->writeSync(channel, bytes, written) == RFCOMM_SUCCESS;
}

// Resets the state at once but leaves the closing of the channels to a delayed job on the main
// queue. A second call finds both handles gone and so closes no channel twice.
bool BluetoothClient::disconnect() {
    RfcommChannelHandle commands = NO_RFCOMM_CHANNEL;
    RfcommChannelHandle data = NO_RFCOMM_CHANNEL;
    {
        std::lock_guard lock(mutex_);
        // Until the delayed job clears this, writes are refused and incoming data is dropped.
        isDisconnecting = true;
        // The data handler runs with the lock held, so getting the lock here means that no call to
        // it is still running on another thread.
        rawDataHandler = nullptr;
        rawDataTicket = RawDataTicket::None;
        linkLostHandler = nullptr;
        linkLostOwner = RawDataTicket::None;
        systemLog("🔒 BT: disconnect called, will close channels after 200ms delay");
        commands = channelForSendingCommands;
        data = channelForReceivingRawData;
        channelForSendingCommands = NO_RFCOMM_CHANNEL;
        channelForReceivingRawData = NO_RFCOMM_CHANNEL;
        // An empty device ends the wait for the command channel at its next look, and an SDP
        // answer for the old address no longer matches.
        device.clear();
        isConnected = false;
        dataIsBeingStreamed = false;
        dataChannelState = OpenState::None;
        linkLoss = LinkLoss::None;
        linkLossTold = false;
        commandResponses.clear();
        pendingReply.clear();
    }
    std::weak_ptr<BluetoothClient> client = weak_from_this();
    // Captures the platform, the two handles and only a weak client, so the closes still happen
    // when the client is destroyed before the delay is over.
    mainQueue_.after(std::chrono::milliseconds(timing_.teardownDelayMs), [platform = platform_, commands, data, client] {
        if (commands != NO_RFCOMM_CHANNEL) {
            platform->closeChannel(commands);
            systemLog("🔒 BT: channel for sending commands has been closed (delayed)");
        }
        if (data != NO_RFCOMM_CHANNEL) {
            platform->closeChannel(data);
            systemLog("🔒 BT: channel for sending raw data has been closed (delayed)");
        }
        if (auto alive = client.lock()) {
            std::lock_guard lock(alive->mutex_);
            alive->isDisconnecting = false;
        }
    });
    systemLog("🔒 BT: disconnect complete, RFCOMM channel teardown deferred 200ms");
    return true;
}

// Polls every 5 ms until the delayed job has cleared the flag. The limit is the teardown delay
// plus 100 ms, 300 ms with the defaults; after that it returns even if the job has not run.
// Without a disconnect under way it returns at once.
void BluetoothClient::awaitTeardown() {
    constexpr int POLL_MS = 5;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timing_.teardownDelayMs + 100);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!isDisconnecting) {
                return;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        sleepMs(POLL_MS);
    }
}

// True from the first bytes received on the data channel until that channel closes or the client
// disconnects; an open channel that has delivered nothing does not count.
bool BluetoothClient::deviceIsInRawMode() {
    std::lock_guard lock(mutex_);
    return dataIsBeingStreamed;
}

// The new ticket also retires the previous link-lost handler, because rfcommChannelClosed calls
// one only if its owner equals the current ticket.
RawDataTicket BluetoothClient::setRawDataHandler(RawDataHandler handler) {
    std::lock_guard lock(mutex_);
    rawDataHandler = std::move(handler);
    rawDataTicket = nextRawDataTicket();
    return rawDataTicket;
}

// The two tests are independent. If ticket 1 was followed by ticket 2, clearing 1 leaves the newer
// data handler in place but still removes a link-lost handler owned by 1.
void BluetoothClient::clearRawDataHandler(RawDataTicket ticket) {
    std::lock_guard lock(mutex_);
    if (ticket == rawDataTicket) {
        rawDataHandler = nullptr;
        rawDataTicket = RawDataTicket::None;
    }
    if (ticket == linkLostOwner) {
        linkLostHandler = nullptr;
        linkLostOwner = RawDataTicket::None;
    }
}

// A loss recorded before this call is not reported by it; takeUntoldLinkLoss is the way to learn
// of that one.
void BluetoothClient::setLinkLostHandler(RawDataTicket owner, LinkLostHandler handler) {
    std::lock_guard lock(mutex_);
    if (owner == RawDataTicket::None || owner != rawDataTicket) {
        return;  // that data handler is gone already
    }
    linkLostHandler = std::move(handler);
    linkLostOwner = owner;
}

LinkLoss BluetoothClient::takeUntoldLinkLoss() {
    std::lock_guard lock(mutex_);
    if (linkLoss == LinkLoss::None || linkLossTold) {
        return LinkLoss::None;
    }
    // Only the telling is marked. The loss itself stays set, so further opens are still refused,
    // while a second call here returns None.
    linkLossTold = true;
    return linkLoss;
}

void BluetoothClient::removeCommandResponse(std::uint8_t identifier) {
    std::lock_guard lock(mutex_);
    commandResponses.erase(identifier);
}

Bytes BluetoothClient::commandResponse(std::uint8_t identifier) {
    std::lock_guard lock(mutex_);
    const auto found = commandResponses.find(identifier);
    // Returns a copy, which later replies cannot change. Empty clearly means no reply, since
    // fileCommandReply stores nothing shorter than the header.
    return found == commandResponses.end() ? Bytes{} : found->second;
}

void BluetoothClient::sdpQueryComplete(const std::string& address, std::uint32_t status) {
    // Held to the end, so the try cannot end or change between the check and the open.
    std::lock_guard lock(mutex_);
    if (sdpAwaitedAttempt == 0 || sdpAwaitedAttempt != commandAttempt || address != device) {
        systemLog("⚠️ BT: ignoring an SDP answer for " + address + " that no attach is waiting for");
        return;
    }
    // Cleared before the status is looked at, so a repeated answer is ignored and opens no second
    // channel.
    sdpAwaitedAttempt = 0;
    // None of the failures from here on is signalled to the connecting thread; it finds out when
    // its polls run out with isConnected still false.
    if (status != RFCOMM_SUCCESS) {
        systemLog(SDP_FAILED);
        return;
    }
    const ServiceRecordLookup record = platform_->lookUpServiceRecord(address, kSPPUUIDBytes);
    if (!record.hasRecord) {
        systemLog("🔴 BT: did not find the SPP service");
        return;
    }
    if (!record.channelId) {
        systemLog("🔴 BT: could not get the channel id");
        return;
    }
    RfcommChannelHandle handle = NO_RFCOMM_CHANNEL;
    const std::uint32_t result = platform_->openChannelAsync(address, *record.channelId, self(), handle);
    if (result != RFCOMM_SUCCESS) {
        systemLog("🔴 BT: error trying to open RFCOMM channel (" + hex8(result) + ")");
        return;
    }
    keepCommandChannel(handle);
    systemLog("📶 BT: RFCOMM channel " + std::to_string(*record.channelId) + " opened correctly");
}

// Completes an open that one of the waits is polling for. A handle that matches neither field
// belongs to a try already given up, and its result changes nothing.
void BluetoothClient::rfcommChannelOpenComplete(RfcommChannelHandle channel, std::uint32_t status) {
    std::lock_guard lock(mutex_);
    if (status != RFCOMM_SUCCESS) {
        systemLog("🔴 BT: error al abrir canal (" + std::to_string(static_cast<std::int32_t>(status)) + ")");
        const bool ours = channel != NO_RFCOMM_CHANNEL &&
                          (channel == channelForReceivingRawData || channel == channelForSendingCommands);
        if (channel == channelForReceivingRawData && channel != NO_RFCOMM_CHANNEL) {
            dataChannelState = OpenState::Failed;
        }
        // Ends the wait for the command channel at its next look and prevents a retry. Other
        // errors on that channel set no state, so that wait runs its full length. A loss already
        // recorded is kept.
        if (ours && status == RFCOMM_ERROR_NOT_AUTHENTICATED && linkLoss == LinkLoss::None) {
            linkLoss = LinkLoss::NotAuthenticated;
        }
        return;
    }
    if (channel == channelForSendingCommands && channel != NO_RFCOMM_CHANNEL) {
        isConnected = true;
        systemLog("✅ BT: command channel ready");
    } else if (channel == channelForReceivingRawData && channel != NO_RFCOMM_CHANNEL) {
        dataChannelState = OpenState::Ready;
        systemLog("✅ BT: data channel ready");
    }
}

// Collects one reply from one or more chunks and files it under its identifier. Needs the lock and
// at least one byte, since the first collected byte is read without a test; rfcommChannelData
// provides both. On return pendingReply is either empty or an unfinished frame starting with FF.
void BluetoothClient::fileCommandReply(const std::uint8_t* bytes, std::size_t length) {
    // Both start bytes must be in the chunk; a single FF does not suffice and is appended to the
    // unfinished reply.
    if (!pendingReply.empty() && length >= 2 && bytes[0] == REPLY_FRAME_START && bytes[1] == 0x04) {
        pendingReply.clear();  // a new reply begins; the unfinished one is lost
    }
    pendingReply.insert(pendingReply.end(), bytes, bytes + length);
    // A reply frame that has not fully arrived waits for its rest; everything
    // else is filed as it came, whole.
    if (pendingReply.front() == REPLY_FRAME_START) {
        // The fourth byte gives the payload length: with 3 there, the frame is complete at
        // REPLY_HEADER_LENGTH + 3 bytes. While fewer than four bytes have arrived that byte cannot
        // be read, so at least a whole header is waited for.
        const std::size_t expected =
            pendingReply.size() >= 4 ? REPLY_HEADER_LENGTH + pendingReply[3] : REPLY_HEADER_LENGTH;
        if (pendingReply.size() < expected) {
            return;
        }
    }
    // Only data without the start byte can be too short here; it has no identifier byte and is
    // dropped. A later reply with the same identifier replaces the stored one.
    if (pendingReply.size() >= REPLY_HEADER_LENGTH) {
        commandResponses[pendingReply[COMMAND_ID_INDEX]] = pendingReply;
    }
    pendingReply.clear();
}

void BluetoothClient::rfcommChannelData(RfcommChannelHandle channel, const std::uint8_t* bytes, std::size_t length) {
    std::lock_guard lock(mutex_);
    if (length == 0 || bytes == nullptr || isDisconnecting || channel == NO_RFCOMM_CHANNEL) {
        return;
    }
    if (channel == channelForSendingCommands) {
        fileCommandReply(bytes, length);
        return;
    }
    if (channel != channelForReceivingRawData) {
        return;
    }
    if (!dataIsBeingStreamed) {
        systemLog("📡 BT: " + std::to_string(length) + " bytes received in data channel");
    }
    dataIsBeingStreamed = true;
    // A length beyond the range of int can turn negative in this conversion; the test below keeps
    // such a count from the handler.
    const int count = static_cast<int>(length);
    if (!rawDataHandler || count <= 0) {
        return;
    }
    try {
        // Runs with the lock held. The mutex is recursive, so the handler may call the client on
        // this thread, but it must not wait for another thread that needs the client, as both
        // would block.
        rawDataHandler(bytes, count);
    } catch (...) {
        // The delivery thread must not see the listener's failures.
    }
}

// Works in two steps: under the lock it updates the state and decides whether someone must be
// told, then it makes the call after the lock is released.
void BluetoothClient::rfcommChannelClosed(RfcommChannelHandle channel, std::uint32_t reason) {
    LinkLostHandler lost;
    LinkLoss loss = LinkLoss::None;
    {
        std::lock_guard lock(mutex_);
        if (channel == NO_RFCOMM_CHANNEL) {
            return;
        }
        // The client's own closes take the channel out first, so a channel
        // still held that was open closed from the other side: the link is
        // gone, and the channel is no longer one to write on.
        bool wasOpen = false;
        if (channel == channelForSendingCommands) {
            systemLog("🔒 BT: command channel closed");
            // A channel that closes before it was ready is a failed open, not a lost link, and is
            // left to the waiting thread to time out.
            wasOpen = isConnected;
            isConnected = false;
            channelForSendingCommands = NO_RFCOMM_CHANNEL;
        } else if (channel == channelForReceivingRawData) {
            systemLog("🔒 BT: data channel closed");
            dataIsBeingStreamed = false;
            wasOpen = dataChannelState == OpenState::Ready;
            // Otherwise the handle stays in its field, because finishDataChannelOpen compares it
            // to decide whether the cleanup is its job.
            if (wasOpen) {
                channelForReceivingRawData = NO_RFCOMM_CHANNEL;
                dataChannelState = OpenState::None;
            }
        }
        // When both channels close one after the other, the reason of the first is kept.
        if (wasOpen && linkLoss == LinkLoss::None) {
            linkLoss = reason == RFCOMM_ERROR_NOT_AUTHENTICATED ? LinkLoss::NotAuthenticated : LinkLoss::Lost;
            if (reason == RFCOMM_ERROR_NOT_AUTHENTICATED) {
                systemLog("🔒 BT: the headset refused the link for want of a key");
            }
        }
        // Without a fitting handler linkLossTold stays false, so takeUntoldLinkLoss can still
        // deliver the loss. With one, the flag and the emptied handler ensure that the second
        // channel's close makes no second call.
        if (wasOpen && !linkLossTold && linkLostHandler && linkLostOwner == rawDataTicket) {
            lost = std::move(linkLostHandler);
            linkLostHandler = nullptr;
            linkLostOwner = RawDataTicket::None;
            linkLossTold = true;
            // Copied because a disconnect or a new attach may reset the field once the lock is
            // released.
            loss = linkLoss;
        }
    }
    // Unlocked: the handler takes the registry's lock, under which a record
    // may be destroyed, and its listener then takes this client's lock.
    if (lost) {
        try {
            lost(loss);
        } catch (...) {
            // The delivery thread must not see the listener's failures.
        }
    }
}

}  // namespace quenza
