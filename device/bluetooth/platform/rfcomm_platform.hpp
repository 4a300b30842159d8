#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quenza {

// Classic Bluetooth as the RFCOMM transport uses it: devices by address, the
// Serial Port Profile service record, SDP queries and RFCOMM channels.
// Channels are told apart by handle, never by channel number.
using RfcommChannelHandle = std::uint64_t;
inline constexpr RfcommChannelHandle NO_RFCOMM_CHANNEL = 0;

// Result codes of the platform calls; 0 is success. Written in log lines as
// eight hexadecimal digits.
inline constexpr std::uint32_t RFCOMM_SUCCESS = 0;
inline constexpr std::uint32_t RFCOMM_ERROR_NO_DEVICE = 0xE00002C0;
inline constexpr std::uint32_t RFCOMM_ERROR_NO_CHANNEL = 0xE00002F0;
inline constexpr std::uint32_t RFCOMM_ERROR_NOT_OPEN = 0xE00002CD;
inline constexpr std::uint32_t RFCOMM_ERROR_TIMEOUT = 0xE00002D6;
inline constexpr std::uint32_t RFCOMM_ERROR_REFUSED = 0xE00002E2;
// The headset refused the link for want of a key or of authentication (its
// pairing with this computer is gone).
inline constexpr std::uint32_t RFCOMM_ERROR_NOT_AUTHENTICATED = 0xE00002C1;

// The 16 bytes of the Serial Port Profile service UUID 00001101-0000-1000-8000-00805F9B34FB.
inline constexpr std::uint8_t kSPPUUIDBytes[16] = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                                                   0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// What a service-record look-up found.
struct ServiceRecordLookup {
    bool hasRecord = false;
    std::optional<std::uint8_t> channelId;  // the record's RFCOMM channel, when it carries one
};

// Receiver of channel and SDP events. Every call arrives on the platform's one
// delivery thread, one at a time. The platform holds the delegate weakly, so a
// released delegate gets no further call.
class RfcommDelegate {
public:
    virtual ~RfcommDelegate() = default;
    virtual void sdpQueryComplete(const std::string& address, std::uint32_t status) = 0;
    virtual void rfcommChannelOpenComplete(RfcommChannelHandle channel, std::uint32_t status) = 0;
    virtual void rfcommChannelData(RfcommChannelHandle channel, const std::uint8_t* bytes, std::size_t length) = 0;
    // `reason`: RFCOMM_SUCCESS when the close gives no cause, else a result
    // code saying why the channel went (RFCOMM_ERROR_NOT_AUTHENTICATED above all).
    virtual void rfcommChannelClosed(RfcommChannelHandle channel, std::uint32_t reason) = 0;
};

// Threads: any thread calls; implementations guard their own state. No call
// waits for the delivery thread, so a caller may hold its own lock while it
// makes one (deliveries that need that lock simply wait their turn).
class RfcommPlatform {
public:
    virtual ~RfcommPlatform() = default;

    // The device's address in its canonical form (upper-case octets separated
    // by colons) when the system knows a device with that address; addresses
    // are read case-insensitively. Empty for a malformed or unknown address.
    virtual std::string findDevice(const std::string& address) = 0;
    // The Serial Port Profile record of the device as last learnt by SDP.
    virtual ServiceRecordLookup lookUpServiceRecord(const std::string& address, const std::uint8_t (&uuid)[16]) = 0;
    // Starts an SDP query; the completion goes to the delegate. Non-zero: not started.
    virtual std::uint32_t performSdpQuery(const std::string& address, std::weak_ptr<RfcommDelegate> delegate) = 0;
    // Starts opening a channel. On success `channel` holds its handle at once and
    // the open completion (with its own status) follows on the delivery thread;
    // data and the close of that channel go to the same delegate.
    virtual std::uint32_t openChannelAsync(const std::string& address, std::uint8_t channelId,
                                           std::weak_ptr<RfcommDelegate> delegate, RfcommChannelHandle& channel) = 0;
    // Writes the bytes on an open channel; returns when they are handed over.
    virtual std::uint32_t writeSync(RfcommChannelHandle channel, const std::uint8_t* bytes, std::size_t length) = 0;
    // Closes the channel; its closed event follows on the delivery thread.
    virtual std::uint32_t closeChannel(RfcommChannelHandle channel) = 0;
};

}  // namespace quenza
