#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "device/testing/child_process.hpp"

struct sd_bus;

namespace quenza::testing {

// Where BlueZoo's behaviour is made to differ from its own, as bluetoothd's does.
struct BluezooBehaviour {
    // The host's device shows ServicesResolved this long after it answered
    // Device1.Connect (0: right after the answer); unset: before the answer,
    // as BlueZoo does.
    std::optional<int> servicesResolvedAfterConnectMs;
    // Adapter1.ConnectDevice answers "Already Exists" for a device the adapter
    // knows, as bluetoothd 5.66 does; BlueZoo itself has no ConnectDevice.
    bool connectDeviceRefusesKnownDevices = false;
};

// A private BlueZ world for one test process: its own dbus-daemon (a policy
// that lets the mock own org.bluez), DBUS_SYSTEM_BUS_ADDRESS pointing at it,
// and BlueZoo serving org.bluez there. Adapters are made and paired through
// BlueZoo's own D-Bus API. Both processes end with this object, on every path.
// Threads: the test's thread only.
class BluezWorld {
public:
    // `startBluezoo` false: the bus alone, as on a machine without bluetoothd.
    // `extraRules` go into the bus policy after the rules that allow everything.
    // A discovery reports what advertises at its start and then every `scanIntervalSeconds`.
    explicit BluezWorld(bool startBluezoo = true, const std::string& extraRules = "", int scanIntervalSeconds = 1,
                        const BluezooBehaviour& behaviour = {});
    ~BluezWorld();
    BluezWorld(const BluezWorld&) = delete;
    BluezWorld& operator=(const BluezWorld&) = delete;

    const std::string& busAddress() const { return busAddress_; }
    const std::string& folder() const { return folder_; }

    // Adapter hci<id>; a non-empty alias is the name other adapters see.
    void addAdapter(int id, const std::string& address, const std::string& alias = "");
    void removeAdapter(int id);
    void setPowered(int id, bool powered);
    void setAlias(int id, const std::string& alias);
    // Makes adapter `headset` known to adapter `host` (by a discovery), not paired.
    void discover(int host, int headset);
    // Makes adapter `headset` known to adapter `host` as a paired device, and
    // connects it when asked. Throws when BlueZoo does not get there in time.
    void pair(int host, int headset, bool connect);
    // The paired headset trusts the host, so a connect needs no authorisation.
    void trustHost(int host, int headset);
    void removeDevice(int host, const std::string& address);
    // Someone else on the bus disconnects the host's link to that device.
    void disconnect(int host, const std::string& address);
    // Whether the host's device object of that address says it is connected.
    bool connected(int host, const std::string& address);
    void stopBluezoo();

private:
    std::string adapterAddress(int id);
    void waitForDevice(const std::string& path);

    std::string folder_;
    std::string busAddress_;
    std::string savedAddress_;
    bool hadAddress_ = false;
    std::optional<ChildProcess> daemon_;
    std::optional<ChildProcess> bluezoo_;
    sd_bus* bus_ = nullptr;
    bool agent_ = false;
};

}  // namespace quenza::testing
