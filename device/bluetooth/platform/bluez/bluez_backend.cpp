#include "device/bluetooth/platform/bluez/bluez_backend.hpp"

#include <cstdlib>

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

}  // namespace

BluetoothBackend makeBluezBackend() {
    auto bus = std::make_shared<BluezBus>();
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
