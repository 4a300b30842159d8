#include "device/bluetooth/ble_bridge.hpp"

#include <map>
#include <mutex>

#include "device/bluetooth/platform/backend.hpp"

namespace quenza::BleBridge {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<VeltranaBLEClient>> clients;
    BleClientTiming timing;
};

Registry& registry() {
    // Never destroyed: the exit handler's closing connections forget their
    // clients here after the static objects made later than it are gone.
    static auto& instance = *new Registry();
    return instance;
}

// Removes the entry only when it still holds this client: a newer one stays.
void forget(const std::string& address, const std::shared_ptr<VeltranaBLEClient>& client) {
    std::shared_ptr<VeltranaBLEClient> removed;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        const auto found = r.clients.find(address);
        if (found != r.clients.end() && found->second == client) {
            removed = std::move(found->second);
            r.clients.erase(found);
        }
    }
    // The client's last reference may go here, off the registry's lock.
}

}  // namespace

bool closeClient(const std::string& address, const std::shared_ptr<VeltranaBLEClient>& client) {
    const bool closed = client->closeBLEConnection();
    forget(address, client);
    return closed;
}

bool openBLEConnection(const std::string& address, const std::string& service, const std::string& writeChar,
                       const std::string& notifyChar, BleOwner owner, BleNotificationHandler onValue,
                       BleLinkLostHandler onLinkLost) {
    std::shared_ptr<VeltranaBLEClient> client;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto& entry = r.clients[address];
        if (!entry) {
            entry = VeltranaBLEClient::create(*bluetoothBackend().bleCentrals, r.timing);
        }
        client = entry;
    }
    if (client->openConnectionToDevice(address, service, writeChar, notifyChar, owner, std::move(onValue),
                                       std::move(onLinkLost))) {
        return true;
    }
    // An attach that failed must not connect later: its scan, its connect
    // and any link it made end here, before its failure is told. A client
    // that another owner's open took over meanwhile is left to that one.
    if (client->owner() == owner) {
        closeClient(address, client);
    }
    return false;
}

std::shared_ptr<VeltranaBLEClient> clientForDevice(const std::string& address) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto found = r.clients.find(address);
    return found == r.clients.end() ? nullptr : found->second;
}

bool writeCommand(const std::string& address, const Bytes& bytes) {
    const auto client = clientForDevice(address);
    return client && client->writeCommand(bytes);
}

bool subscribeToCharacteristic(const std::string& address, const std::string& uuid) {
    const auto client = clientForDevice(address);
    return client && client->subscribeToCharacteristicWithUUID(uuid);
}

bool writeToCharacteristic(const std::string& address, const std::string& uuid, const Bytes& bytes) {
    const auto client = clientForDevice(address);
    return client && client->writeToCharacteristicWithUUID(uuid, bytes);
}

std::string getDiscoveredCharacteristics(const std::string& address) {
    const auto client = clientForDevice(address);
    if (!client) {
        return "[]";
    }
    std::string json = client->discoveredCharacteristicsJSON();
    return json.empty() ? "[]" : json;
}

bool waitForDiscovery(const std::string& address, int timeoutMs) {
    const auto client = clientForDevice(address);
    return client && client->waitForDiscovery(timeoutMs);
}

bool closeBLEConnection(const std::string& address) {
    const auto client = clientForDevice(address);
    return !client || closeClient(address, client);
}

bool closeBLEConnectionIfOwner(const std::string& address, BleOwner owner) {
    const auto client = clientForDevice(address);
    return !client || client->owner() != owner || closeClient(address, client);
}

void setClientTimingForTests(BleClientTiming timing) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.timing = timing;
}

}  // namespace quenza::BleBridge
