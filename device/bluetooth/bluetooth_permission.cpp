/*
 * Answers permission queries from the backend's authorization provider and starts a short scan on
 * request. The provider is fetched anew for each call, and an exception becomes "unknown", false
 * or nothing, so none reaches the caller.
 */
#include "device/bluetooth/bluetooth_permission.hpp"
#include "device/bluetooth/bluetooth_permission_impl.hpp"

#include <chrono>
#include <memory>
#include <mutex>

#include "device/bluetooth/platform/backend.hpp"
#include "device/bluetooth/platform/serial_queue.hpp"

namespace quenza {
namespace {

constexpr int AUTHORIZATION_GRANTED = 3;
constexpr int CENTRAL_POWERED_ON = 5;
constexpr auto PERMISSION_SCAN = std::chrono::milliseconds(1000);

std::once_flag permissionCentralMade;

std::shared_ptr<AuthorizationProvider> provider() { return bluetoothBackend().authorization; }

}  // namespace

const char* authorizationStatusText(int value) {
    static constexpr const char* texts[] = {"not_determined", "restricted", "denied", "granted"};
    return value >= 0 && value <= 3 ? texts[value] : "unknown";
}

}  // namespace quenza

const char* getBluetoothAuthorizationStatus() {
    try {
        return quenza::authorizationStatusText(quenza::provider()->authorization());
    } catch (...) {
        return "unknown";
    }
}

bool isBluetoothPermissionGranted() {
    try {
        return quenza::provider()->authorization() == quenza::AUTHORIZATION_GRANTED;
    } catch (...) {
        return false;
    }
}

void requestBluetoothPermission() {
    try {
        const auto authorization = quenza::provider();
        // Should the creation throw, the flag stays unset and the next request tries again.
        std::call_once(quenza::permissionCentralMade, [&] { authorization->createPermissionCentral(); });
        // A central just created may not have reached this state yet; then no scan starts, and a
        // later request has to do it.
        if (authorization->centralState() == quenza::CENTRAL_POWERED_ON) {
            authorization->startScan();
            // The task holds its own reference, which keeps the provider alive until the scan is
            // stopped.
            quenza::mainQueue().after(quenza::PERMISSION_SCAN, [authorization] { authorization->stopScan(); });
        }
    } catch (...) {
        // No exception leaves an entry point.
    }
}
