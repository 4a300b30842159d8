#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quenza::bluez {

// One LE link being made; dropping it gives the attempt up (its socket is
// closed, and a link not yet up is not made).
class LeLinkAttempt {
public:
    virtual ~LeLinkAttempt() = default;
};

// Makes the LE link to a dual-mode device that bluetoothd keeps on BR/EDR:
// Device1.Connect picks BR/EDR for a device bonded only so, and
// Adapter1.ConnectDevice refuses a device it knows. The kernel makes the
// link for an L2CAP socket over LE, and hands the link's ATT channel to
// bluetoothd, whose GATT client then reads the services as for a link of its
// own (unless its ReverseServiceDiscovery is off).
// Threads: open from any thread; `done` on a thread of the maker's own.
class LeLinks {
public:
    // "" once the LE link is up, else why not. Called once, also after the
    // attempt was dropped (then with the reason it ended), never with a lock of
    // the caller's held; the caller tells a late answer from a current one.
    using Done = std::function<void(const std::string& error)>;

    virtual ~LeLinks() = default;
    // From the adapter at address `local` to the device at `address`, an LE
    // address of the kind `random` says.
    virtual std::unique_ptr<LeLinkAttempt> open(const std::string& local, const std::string& address, bool random,
                                                Done done) = 0;
};

// The kernel's AF_BLUETOOTH / BTPROTO_L2CAP sockets: a connect to an LE
// credit-based PSM that no KR28 serves, so that the peer refuses the channel
// once the link is up and the socket can be closed at once, leaving the link
// to bluetoothd's ATT channel. Each attempt gives up after a while of its own.
std::unique_ptr<LeLinks> makeKernelLeLinks();

}  // namespace quenza::bluez
