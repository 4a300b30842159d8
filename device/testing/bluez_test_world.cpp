/*
 * Builds a private D-Bus and socket setting for simulated headsets and takes it down again.
 * Adapters and pairings come first, then peripherals, socket servers and host files, and the
 * backend last, once the environment variable names the socket folder.
 */
#include "device/testing/bluez_test_world.hpp"

#include <cstdlib>
#include <fstream>

#include "device/bluetooth/platform/bluez/bluez_backend.hpp"
#include "device/bluetooth/platform/bluez/rfcomm_sockets.hpp"

namespace quenza::testing {

BluezTestWorld::BluezTestWorld(const sim::Config& config, bool withBackend) {
    world.addAdapter(0, HOST_ADAPTER);
    // Id 0 is the host, so headsets count from 1.
    int id = 1;
    for (const auto& device : config.devices) {
        world.addAdapter(id, device.address, device.name);
        world.pair(0, id, device.systemConnected);
        adapterIds[device.address] = id;
        if (device.model == sim::Model::KR28) {
            peripherals[device.address] = std::make_unique<BluezKr28Peripheral>(device, id);
        }
        ++id;
    }
    headsets = std::make_unique<SocketHeadsets>(config, world.folder());
    // Each headset takes links only from the adapter it is paired with.
    for (const auto& device : config.devices) {
        std::ofstream(world.folder() + "/" + bluez::socketFileStem(device.address) + ".host") << HOST_ADAPTER << '\n';
    }
    setenv(bluez::TEST_SOCKET_FOLDER_VARIABLE, world.folder().c_str(), 1);
    if (withBackend) {
        backend = bluez::makeBluezBackend();
    }
}

BluezTestWorld::~BluezTestWorld() {
    unsetenv(bluez::TEST_SOCKET_FOLDER_VARIABLE);
    // The backend member still exists here: it goes after this body, and `world`, declared first,
    // goes last.
    peripherals.clear();
    headsets.reset();
}

}  // namespace quenza::testing
