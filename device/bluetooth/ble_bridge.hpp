#pragma once

#include <memory>
#include <string>

#include "device/bluetooth/veltrana_ble_client.hpp"
#include "device/base/bytes.hpp"

// The registry of Bluetooth Low Energy clients: one client per address text
// (letter case counts), made at the first open and dropped at the close.
// Threads: connection threads, detaching threads and the shell's threads; one
// process-wide mutex guards the map, held only for look-ups, inserts and
// removals, never while a client operation runs. Callers keep their own
// reference to the client they looked up.
namespace quenza::BleBridge {

// True once the notify subscription is active. False when the time is up or
// a close ended the wait; an open that failed so closes its client and drops it.
bool openBLEConnection(const std::string& address, const std::string& service, const std::string& writeChar,
                       const std::string& notifyChar, BleOwner owner, BleNotificationHandler onValue,
                       BleLinkLostHandler onLinkLost = nullptr);
std::shared_ptr<VeltranaBLEClient> clientForDevice(const std::string& address);
bool writeCommand(const std::string& address, const Bytes& bytes);
bool subscribeToCharacteristic(const std::string& address, const std::string& uuid);
bool writeToCharacteristic(const std::string& address, const std::string& uuid, const Bytes& bytes);
std::string getDiscoveredCharacteristics(const std::string& address);
// True when discovery of the address's client completed within the time.
bool waitForDiscovery(const std::string& address, int timeoutMs);
bool closeBLEConnection(const std::string& address);
// Closes only while the registered client is still this owner's, so a
// listener that goes away unclosed never closes a newer listener's client.
bool closeBLEConnectionIfOwner(const std::string& address, BleOwner owner);
// Closes this client and removes the address's entry only while it still
// holds this client: a newer client registered meanwhile stays.
bool closeClient(const std::string& address, const std::shared_ptr<VeltranaBLEClient>& client);

// Timing of clients made from now on.
void setClientTimingForTests(BleClientTiming timing);

}  // namespace quenza::BleBridge
