#include "device/bluetooth/platform/bluez/bluez_backend.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "device/bluetooth/platform/bluez/bluez_authorization.hpp"
#include "device/bluetooth/platform/bluez/bluez_ble_central.hpp"
#include "device/bluetooth/platform/bluez/bluez_known_devices.hpp"
#include "device/bluetooth/platform/bluez/bluez_rfcomm.hpp"
#include "device/logging/log.hpp"

namespace quenza::bluez {
namespace {

std::unique_ptr<RfcommSockets> chooseSockets() {
    const char* folder = std::getenv(TEST_SOCKET_FOLDER_VARIABLE);
    if (folder != nullptr && *folder != '\0') {
        log::infoWhenInstalled(std::string("RFCOMM over the test headsets served in ") + folder);
        return makeUnixTestSockets(folder);
    }
    return makeKernelSockets();
}

// Whether BlueZ can be used, in words; the reason when it cannot.
std::string usabilityInWords(const BluezView& view) {
    if (!view.serviceUp) {
        return "BlueZ cannot be used: " + (view.problem.empty() ? "BlueZ does not answer on the system bus" : view.problem);
    }
    if (view.adapters.empty()) {
        return "BlueZ cannot be used: org.bluez answers but has no adapter";
    }
    const auto count = view.adapters.size();
    return "BlueZ can be used: org.bluez answers with " + std::to_string(count) + (count == 1 ? " adapter" : " adapters");
}

// Tells on standard error (and in the log) why BlueZ cannot be used: once when
// the backend is made and again whenever that changes, not at each of the
// device list's readings. A BlueZ that can be used from the start goes unsaid:
// the backend's own line has said so.
// Threads: the bus thread (its observer) and the thread making the backend;
// `mutex_` guards the rest.
class StateReport {
public:
    // `atStart`: the view the backend was made with, when no change came before it.
    // Called for every signal the bus sees, so it compares before it words anything.
    void observe(const BluezView& view, bool atStart) {
        std::lock_guard lock(mutex_);
        if (atStart && observed_) {
            return;  // a change already observed is newer than this view
        }
        const bool same = observed_ && view.serviceUp == serviceUp_ && view.adapters.size() == adapters_ &&
                          view.problem == problem_;
        const bool usableFromTheStart = !observed_ && view.serviceUp && !view.adapters.empty();
        observed_ = true;
        serviceUp_ = view.serviceUp;
        adapters_ = view.adapters.size();
        problem_ = view.problem;
        if (same || usableFromTheStart) {
            return;
        }
        const std::string line = usabilityInWords(view);
        log::infoWhenInstalled(line);
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }

private:
    std::mutex mutex_;
    bool observed_ = false;
    bool serviceUp_ = false;
    std::size_t adapters_ = 0;
    std::string problem_;
};

}  // namespace

BluetoothBackend makeBluezBackend() {
    auto report = std::make_shared<StateReport>();
    auto bus = std::make_shared<BluezBus>(
        [report](const BluezSignal&, const BluezView& view) { report->observe(view, false); });
    // A bus that cannot be opened, or a first reading that failed, sends no signal.
    report->observe(bus->view(), true);
    BluetoothBackend backend;
    backend.name = "bluez";
    backend.knownDevices = std::make_shared<BluezKnownDevices>(bus);
    backend.authorization = std::make_shared<BluezAuthorization>(bus);
    backend.bleCentrals = std::make_shared<BluezBleCentralFactory>();
    backend.rfcomm = std::make_shared<BluezRfcomm>(
        chooseSockets(), [bus](const std::string& address) { return localAdapterFor(bus->view(), address); });
    return backend;
}

}  // namespace quenza::bluez
