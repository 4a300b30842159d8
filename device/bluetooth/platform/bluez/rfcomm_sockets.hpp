#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/bluetooth/platform/rfcomm_platform.hpp"

namespace quenza::bluez {

// A stream socket on its way to a device's channel: a non-blocking socket
// whose connect has been started (or has finished), or the errno why not.
struct SocketAttempt {
    int fd = -1;
    int error = 0;
};

// What the SDP look-up of a device found; `error` is an errno, 0 on success.
struct SdpAnswer {
    int error = 0;
    ServiceRecordLookup record;
};

// Where RFCOMM sockets and SDP answers come from: the kernel's Bluetooth
// sockets, or, for tests only, headsets served over UNIX sockets.
// `local` is the address of the adapter the link leaves from (the one that
// holds the pairing); both calls use it as their source.
// Threads: connect runs on the calling thread and never waits for the
// device; queryServiceRecord may block (a few seconds at most) and runs on
// the SDP queue.
class RfcommSockets {
public:
    virtual ~RfcommSockets() = default;
    virtual SocketAttempt connect(const std::string& local, const std::string& address, std::uint8_t channelId) = 0;
    virtual SdpAnswer queryServiceRecord(const std::string& local, const std::string& address) = 0;
};

// The kernel's AF_BLUETOOTH / BTPROTO_RFCOMM sockets and libbluetooth's SDP client.
std::unique_ptr<RfcommSockets> makeKernelSockets();

// Headsets served over UNIX stream sockets in `folder`: "<address>-<channel>.sock"
// per channel and "<address>.sdp" holding the serialised SPP record, the
// address written with '_' between its octets. A headset with a
// "<address>.host" file is paired with the adapter whose address the file
// holds and refuses (EACCES) a connect or SDP query from any other adapter.
// Every connect and query is noted in "<address>.from", one line each:
// "sdp <local>" or "connect <local> <channel>".
std::unique_ptr<RfcommSockets> makeUnixTestSockets(std::string folder);

// The test variable that selects the UNIX sockets; the program never sets it.
inline constexpr const char* TEST_SOCKET_FOLDER_VARIABLE = "QUENZA_TEST_RFCOMM_SOCKET_DIR";

// The file-name form of an address: "AA_BB_CC_DD_EE_FF".
std::string socketFileStem(const std::string& address);

}  // namespace quenza::bluez
