#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/bluetooth/platform/rfcomm_platform.hpp"
#include "device/base/bytes.hpp"

namespace quenza {

class SerialQueue;

// The fixed waits of the RFCOMM client; tests shorten them.
struct RfcommTiming {
    int openPollMs = 100;       // command-channel open: pause between tests of the flag
    int openPolls = 50;         // pauses per attempt (5 s)
    int replyPollMs = 100;      // command reply: pause between look-ups
    int replyLookups = 10;      // look-ups per command (about 1 s)
    int teardownDelayMs = 200;  // deferred channel closes
};

// Receiver of raw data, called on the platform's delivery thread; the same
// signature as the listener's data callback, so that one is handed over as is.
using RawDataHandler = std::function<void(const std::uint8_t* bytes, int length)>;
// Names one setting of the raw-data handler, never reused in the process, so
// that whoever set it can clear it without clearing a newer one.
enum class RawDataTicket : std::uint64_t { None = 0 };

// Why the link of an attach went: the headset dropped it, or refused it for
// want of a key or authentication (its pairing with this computer is gone).
enum class LinkLoss { None, Lost, NotAuthenticated };

// Told when a channel the client holds closes without the client closing it
// (the headset went away or dropped the link); called on the platform's
// delivery thread with no lock of the client held.
using LinkLostHandler = std::function<void(LinkLoss)>;

// The one RFCOMM client of the process: finds the headset, opens its command
// and raw-data channels, files command replies by identifier, hands raw data
// to a handler and tears the channels down.
// Threads: connection threads, the battery polling thread and detaching
// threads call the operations; the platform's delivery thread calls the
// delegate operations; the main queue runs the deferred closes. `mutex_`
// (recursive) guards every field; it is never held while sleeping or writing
// to a channel, and it is held while the data handler runs, so that once
// `disconnect` has returned no data handler runs or can start.
class BluetoothClient final : public RfcommDelegate, public std::enable_shared_from_this<BluetoothClient> {
public:
    BluetoothClient(std::shared_ptr<RfcommPlatform> platform, SerialQueue& mainQueue, RfcommTiming timing = {});
    ~BluetoothClient() override;

    bool openRFCOMMChannelForSendingCommands(const std::string& address);
    bool openRFCOMMChannelForReceivingRawData();
    // A headset whose one channel carries commands and data (Tolvar, Pexa):
    // opens the first of the channels that opens, on the device found by its address.
    bool openRFCOMMChannelForCommandsAndData(const std::string& address, const std::vector<std::int32_t>& channels);
    // Writes on the command channel; false when nothing was written.
    bool sendCommand(const std::uint8_t* bytes, int length);
    // Writes on the one channel of a Tolvar or Pexa; true once written.
    bool writeOnDataChannel(const std::uint8_t* bytes, int length);
    bool disconnect();
    // Returns once no deferred teardown is pending (waits at most a little
    // longer than the teardown delay).
    void awaitTeardown();
    bool deviceIsInRawMode();

    // Replaces the data handler; the ticket names this one.
    RawDataTicket setRawDataHandler(RawDataHandler handler);
    // Clears the data handler only while it is still the one of this ticket,
    // and the link-lost handler that goes with it.
    void clearRawDataHandler(RawDataTicket ticket);
    // The link-lost handler of whoever holds the data handler of `owner`: it
    // is called at most once, and only while that data handler is in place
    // (a disconnect or a newer data handler ends it).
    void setLinkLostHandler(RawDataTicket owner, LinkLostHandler handler);
    // A loss of the link since the last disconnect that no handler was told
    // of (a channel that closed, or an open refused for want of a key); each
    // loss is answered once, here or to the handler.
    LinkLoss takeUntoldLinkLoss();
    void removeCommandResponse(std::uint8_t identifier);
    // The stored reply for the identifier; empty when there is none.
    Bytes commandResponse(std::uint8_t identifier);

    const RfcommTiming& timing() const { return timing_; }

    // Delegate operations, on the platform's delivery thread.
    void sdpQueryComplete(const std::string& address, std::uint32_t status) override;
    void rfcommChannelOpenComplete(RfcommChannelHandle channel, std::uint32_t status) override;
    void rfcommChannelData(RfcommChannelHandle channel, const std::uint8_t* bytes, std::size_t length) override;
    void rfcommChannelClosed(RfcommChannelHandle channel, std::uint32_t reason) override;

private:
    enum class OpenState { None, Pending, Ready, Failed };

    // The device's canonical address, kept in `device`; empty when not found.
    std::string findAndKeepDevice(const std::string& address);
    bool openCommandChannelFromRecord(bool retry);
    // Makes `handle` the command channel; a channel it replaces is closed. With `mutex_` held.
    void keepCommandChannel(RfcommChannelHandle handle);
    bool waitForCommandChannel();
    OpenState waitForDataChannel();
    bool finishDataChannelOpen(RfcommChannelHandle handle);
    void fileCommandReply(const std::uint8_t* bytes, std::size_t length);
    std::weak_ptr<RfcommDelegate> self();

    const std::shared_ptr<RfcommPlatform> platform_;
    SerialQueue& mainQueue_;
    const RfcommTiming timing_;

    std::recursive_mutex mutex_;
    bool isConnected = false;
    bool dataIsBeingStreamed = false;
    bool isDisconnecting = false;
    std::string device;  // the address found by the last open; empty after disconnect
    RfcommChannelHandle channelForSendingCommands = NO_RFCOMM_CHANNEL;
    // Each try at the command channel (an attach, its retry) is numbered; an
    // SDP answer counts only for the try that asked and is still waiting, so
    // a late one neither reaches another headset nor opens a second channel.
    std::uint64_t commandAttempt = 0;
    std::uint64_t sdpAwaitedAttempt = 0;  // 0: no answer awaited
    RfcommChannelHandle channelForReceivingRawData = NO_RFCOMM_CHANNEL;
    std::map<std::uint8_t, Bytes> commandResponses;
    RawDataHandler rawDataHandler;
    RawDataTicket rawDataTicket = RawDataTicket::None;
    LinkLostHandler linkLostHandler;
    RawDataTicket linkLostOwner = RawDataTicket::None;
    // Whether the data channel's open completed, and how.
    OpenState dataChannelState = OpenState::None;
    // The first loss of the link since the last disconnect; once it is set
    // no channel is opened, and `linkLossTold` says whether anyone was told.
    LinkLoss linkLoss = LinkLoss::None;
    bool linkLossTold = false;
    // Bytes of a command reply that arrived in pieces, waiting for the rest.
    Bytes pendingReply;
};

}  // namespace quenza
