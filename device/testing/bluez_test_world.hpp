#pragma once

#include <map>
#include <memory>

#include "device/bluetooth/platform/backend.hpp"
#include "device/bluetooth/platform/sim/sim_config.hpp"
#include "device/testing/bluez_kr28_peripheral.hpp"
#include "device/testing/bluez_world.hpp"
#include "device/testing/socket_headsets.hpp"

namespace quenza::testing {

// The simulated headsets as the BlueZ backend meets them: each one an adapter
// of BlueZoo paired with the host adapter (connected as the configuration
// says, named as it names them), served over UNIX sockets for RFCOMM, and
// each KR28 also as a BLE peripheral advertising on its own adapter.
// Sets QUENZA_TEST_RFCOMM_SOCKET_DIR and DBUS_SYSTEM_BUS_ADDRESS for the
// backend it makes. Threads: the test's thread.
class BluezTestWorld {
public:
    // `withBackend` false: the world alone, for a program started in it.
    explicit BluezTestWorld(const sim::Config& config, bool withBackend = true);
    ~BluezTestWorld();

    BluezWorld world;
    std::unique_ptr<SocketHeadsets> headsets;
    std::map<std::string, std::unique_ptr<BluezKr28Peripheral>> peripherals;  // by address
    std::map<std::string, int> adapterIds;                                    // by address
    // A BlueZ backend over this world (made after the pairing), when asked for.
    BluetoothBackend backend;
};

// The variable that makes the device-API tests run over the BlueZ backend.
inline constexpr const char* BLUEZ_WORLD_VARIABLE = "QUENZA_TEST_BLUEZ_WORLD";
// The host adapter's address in these worlds.
inline constexpr const char* HOST_ADAPTER = "00:11:22:33:44:55";

}  // namespace quenza::testing
