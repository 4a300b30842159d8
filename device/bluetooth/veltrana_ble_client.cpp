/*
 * Finds one BLE headset, connects, subscribes to its notify characteristic and passes each
 * received value to a handler. Callers open, write, wait and close from their own threads while
 * the central's events run on the client's serial queue; both sides share the fields under mutex_,
 * which is released before the central or a handler is called. An open stores its targets and
 * starts once the radio is on, by a direct connect or a scan. Events then lead through connection,
 * services and characteristics to the confirmed subscription that the opener polls for. A close
 * cancels this, clears the state and drops the handlers through the queue.
 */
#include "device/bluetooth/veltrana_ble_client.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "device/base/upper_case.hpp"
#include "device/bluetooth/ble_address_cache.hpp"
#include "device/logging/log.hpp"

namespace quenza {
namespace {

constexpr const char* QUEUE_LABEL = "com.veltrana.ble.client";

// Property bits and their words, in the order both the status lines and the
// characteristic list name them.
struct PropertyWord {
    std::uint8_t bit;
    const char* word;
};
constexpr PropertyWord PROPERTY_WORDS[] = {{BLE_PROPERTY_READ, "Read"},
                                           {BLE_PROPERTY_WRITE, "Write"},
                                           {BLE_PROPERTY_WRITE_WITHOUT_RESPONSE, "WriteNoRsp"},
                                           {BLE_PROPERTY_NOTIFY, "Notify"},
                                           {BLE_PROPERTY_INDICATE, "Indicate"}};

// With Read and Notify set, a space and `trailing` give "Read Notify ", while a comma without it
// gives "Read,Notify". If no listed bit is set the result is empty, and bits outside the table are
// ignored.
std::string propertyWords(std::uint8_t properties, const std::string& separator, bool trailing) {
    std::string words;
    for (const auto& [bit, word] : PROPERTY_WORDS) {
        if ((properties & bit) == 0) {
            continue;
        }
        if (!words.empty() && !trailing) {
            words += separator;
        }
        words += word;
        if (trailing) {
            words += separator;
        }
    }
    return words;
}

bool sameIgnoringCase(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

}  // namespace

BleOwner newBleOwner() {
    static std::atomic<std::uint64_t> last{0};
    // The atomic increment comes before the value is taken, so the first caller gets 1 and the
    // next 2; 0 is not handed out, and two threads cannot get the same number.
    return static_cast<BleOwner>(++last);
}

// The client must belong to a shared_ptr before the central can be given a weak delegate, and the
// later weak_from_this calls need the same, so this cannot happen in the constructor. The weak
// delegate keeps the central from holding the client alive.
std::shared_ptr<VeltranaBLEClient> VeltranaBLEClient::create(BleCentralFactory& centrals, BleClientTiming timing) {
    std::shared_ptr<VeltranaBLEClient> client(new VeltranaBLEClient(timing));
    std::weak_ptr<BleCentralDelegate> delegate = client;
    // Made on the queue, so the central is in place before its first event runs there.
    client->queue_->sync([&] { client->central_ = centrals.makeCentral(delegate, *client->queue_); });
    return client;
}

VeltranaBLEClient::VeltranaBLEClient(BleClientTiming timing)
    : timing_(timing), queue_(std::make_unique<SerialQueue>(QUEUE_LABEL)) {}

VeltranaBLEClient::~VeltranaBLEClient() {
    // The central was made with a reference to the queue, so it goes while the queue still exists.
    central_.reset();
    if (queue_ && queue_->isCurrent()) {
        // Released by its own queue's last task: the queue cannot join itself.
        SerialQueue* queue = queue_.release();
        mainQueue().async([queue] { delete queue; });
    }
}

// Takes mutex_ to copy the device name, so it must be called without that lock held. After a close
// the name is empty.
void VeltranaBLEClient::statusLine(const std::string& text) {
    std::string device;
    {
        std::lock_guard lock(mutex_);
        device = targetDeviceUUID_;
    }
    log::device(LogType::Info, device, text);
}

// Blocks for up to openPolls times openPollMs; 100 polls of 50 ms would be 5 s. It must not run on
// the client's own queue, where the sleeping would hold back the very events it waits for. A
// timeout returns false but leaves the attempt running until closeBLEConnection.
bool VeltranaBLEClient::openConnectionToDevice(const std::string& device, const std::string& service,
                                               const std::string& writeChar, const std::string& notifyChar,
                                               BleOwner owner, BleNotificationHandler onValue,
                                               BleLinkLostHandler onLinkLost) {
    {
        std::lock_guard lock(mutex_);
        targetDeviceUUID_ = device;
        targetServiceUUID_ = service;
        targetWriteCharUUID_ = writeChar;
        targetNotifyCharUUID_ = notifyChar;
        owner_ = owner;
        // The swap leaves the old handlers in the parameters, so whatever they captured is not
        // destroyed under the lock.
        std::swap(onValue_, onValue);
        std::swap(onLinkLost_, onLinkLost);
        // These resets leave connectedPeripheral_ and the discovered services as they are;
        // closeBLEConnection is what clears those.
        subscribed_ = false;
        cancelled_ = false;
        candidatePeripheral_ = NO_BLE_PERIPHERAL;
        connectedViaExactMACMatch_ = false;
        started_ = false;
        // Marks fallback timers of earlier opens as outdated: one started under generation 3 finds
        // 4 here and returns without acting.
        ++openGeneration_;
    }
    // The replaced handlers go here, off the lock.
    onValue = nullptr;
    onLinkLost = nullptr;
    // The start runs on the queue, where a power-state change may also start it; it runs once.
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->central_->state() == BleCentralState::PoweredOn) {
            self->startOnce();
        }
    });
    for (int poll = 0; poll < timing_.openPolls; ++poll) {
        {
            std::lock_guard lock(mutex_);
            // Either a confirmed subscription or a close from another thread ends the wait. A
            // failed connect sets neither flag, so the remaining polls then run out.
            if (subscribed_ || cancelled_) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(timing_.openPollMs));
    }
    std::lock_guard lock(mutex_);
    return subscribed_;
}

void VeltranaBLEClient::startOnce() {
    {
        std::lock_guard lock(mutex_);
        // The flag is tested and set under one lock, so of the two triggers only the first goes
        // on. With an empty target no open is pending, and started_ stays false so that the next
        // open can still start.
        if (started_ || cancelled_ || targetDeviceUUID_.empty()) {
            return;
        }
        started_ = true;
    }
    connectToKnownPeripheral();
}

// Takes the most certain route available. A target that is itself a system identifier is
// retrieved, or scanned for by that identifier; another target is first looked up in the address
// cache, and without a usable entry the search goes by name.
void VeltranaBLEClient::connectToKnownPeripheral() {
    std::string target;
    {
        std::lock_guard lock(mutex_);
        target = targetDeviceUUID_;
    }
    const std::string identifier = canonicalIdentifier(target);
    if (!identifier.empty()) {
        const auto found = central_->retrievePeripherals({identifier});
        if (!found.empty()) {
            log::info("MetricBridge: retrieved known peripheral, connecting...");
            connectTo(found.front(), false);
            return;
        }
        log::info("MetricBridge: peripheral not cached, scanning...");
        // This scan has no fallback timer: didDiscoverPeripheral then accepts only the peripheral
        // with the wanted identifier, and without it the opener times out.
        central_->scanForPeripherals();
        return;
    }

    BleAddressCache& cache = BleAddressCache::instance();
    cache.loadOnce();
    if (const auto cached = cache.identifierFor(target)) {
        const std::string cachedIdentifier = canonicalIdentifier(*cached);
        if (!cachedIdentifier.empty()) {
            const auto found = central_->retrievePeripherals({cachedIdentifier});
            if (!found.empty()) {
                log::info("MetricBridge: using cached device identifier");
                statusLine("BLE: connecting via cached CB UUID (exact device) ✓");
                // Not marked as an exact match, because the pair is already in the cache and need
                // not be stored again after the subscription.
                connectTo(found.front(), false);
                return;
            }
            // The system no longer knows this identifier. With the entry gone, later opens go to
            // the scan, and a verified match there can store a new one.
            cache.remove(target);
            log::info("MetricBridge: cached device identifier is stale — falling back to scan");
        }
    }
    scanByName();
}

void VeltranaBLEClient::scanByName() {
    log::info("MetricBridge: deviceUUID is not CoreBluetooth format — scanning all peripherals by name");
    statusLine("BLE: scanning for KR28 peripheral (will attempt MAC match via adv data)…");
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        candidatePeripheral_ = NO_BLE_PERIPHERAL;
        // Emptied for each scan, so that a peripheral judged in an earlier one is looked at again.
        judgedThisScan_.clear();
        generation = openGeneration_;
    }
    central_->scanForPeripherals();
    // Gives an exact match fallbackMs to turn up before a merely similar headset is used. The
    // generation is copied into the timer because a newer open may be running when it fires.
    queue_->after(std::chrono::milliseconds(timing_.fallbackMs), [weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) {
            self->fallbackCheck(generation);
        }
    });
}

void VeltranaBLEClient::fallbackCheck(std::uint64_t openGeneration) {
    BlePeripheralHandle candidate = NO_BLE_PERIPHERAL;
    {
        std::lock_guard lock(mutex_);
        // Steps aside when a newer open has begun, the link already works, the client was closed,
        // a connect is under way, or no headset was seen. The timer is not set again, so
        // afterwards only a peripheral that advertises the target address is connected to.
        if (openGeneration != openGeneration_ || subscribed_ || cancelled_ ||
            connectedPeripheral_ != NO_BLE_PERIPHERAL || candidatePeripheral_ == NO_BLE_PERIPHERAL) {
            return;
        }
        candidate = candidatePeripheral_;
    }
    log::info("MetricBridge: scan timeout — no exact device match found; using first device found");
    statusLine(
        "BLE: WARNING — no MAC match in adv data; using first KR28 found. If wrong device, power off other KR28 "
        "headsets and reconnect.");
    central_->stopScan();
    // Passed as not exact, so this guess is not written to the cache and the next open searches
    // afresh.
    connectTo(candidate, false);
}

void VeltranaBLEClient::connectTo(BlePeripheralHandle peripheral, bool exactMatch) {
    {
        std::lock_guard lock(mutex_);
        // Set before the connection exists, so the field means chosen, not connected. From here on
        // further advertisements are ignored, the fallback timer does nothing, and a disconnect
        // can be recognised as this peripheral's.
        connectedPeripheral_ = peripheral;
        connectedViaExactMACMatch_ = exactMatch;
    }
    central_->connect(peripheral);
}

void VeltranaBLEClient::centralDidUpdateState(BleCentralState state) {
    if (state == BleCentralState::PoweredOn) {
        startOnce();
    }
}

// Works in two ways, depending on the target. A system identifier must match exactly and nothing
// else is considered; otherwise the name narrows the choice to headsets, and the manufacturer data
// decides between connecting now and keeping the peripheral as a candidate.
void VeltranaBLEClient::didDiscoverPeripheral(BlePeripheralHandle peripheral, const BleAdvertisement& advertisement) {
    std::string target;
    {
        std::lock_guard lock(mutex_);
        // Advertisements already on their way when the scan stopped change nothing.
        if (cancelled_ || connectedPeripheral_ != NO_BLE_PERIPHERAL || targetDeviceUUID_.empty()) {
            return;
        }
        target = targetDeviceUUID_;
    }
    if (!canonicalIdentifier(target).empty()) {
        if (central_->peripheralIdentifier(peripheral) == target) {
            log::info("MetricBridge: discovered target peripheral, connecting");
            central_->stopScan();
            connectTo(peripheral, false);
        }
        return;
    }

    // The name in the advertisement goes before the one known for the peripheral. With neither, it
    // cannot be recognised as a headset and is skipped.
    const std::optional<std::string>& name =
        advertisement.localName ? advertisement.localName : advertisement.peripheralName;
    if (!name || !nameHasModelWord(*name)) {
        return;
    }
    const auto& data = advertisement.manufacturerData;
    const AdvertisedAddress match = matchAdvertisedAddress(target, data);
    {
        // A peripheral kept as the fallback is judged again only when it
        // now carries the address.
        std::lock_guard lock(mutex_);
        // For a match the insert is skipped, so a match always goes on. Three advertisements
        // without the address are judged and logged once; if the fourth carries it, that one still
        // connects.
        if (match != AdvertisedAddress::Match && !judgedThisScan_.insert(peripheral).second) {
            return;
        }
    }
    log::info("MetricBridge: found target peripheral");
    if (data && data->size() >= MIN_MANUFACTURER_DATA) {
        log::trace("MetricBridge: manufacturer data received (" + std::to_string(data->size()) + " bytes)");
    }
    switch (match) {
        case AdvertisedAddress::NoData:
            log::info("MetricBridge: no manufacturer data in advertisement");
            statusLine("adv: no manufacturer data");
            break;
        // The target cannot be compared with any data, so nothing is logged and the peripheral
        // goes on to the candidate step below.
        case AdvertisedAddress::UnusableTarget: break;
        case AdvertisedAddress::Match:
            log::info("MetricBridge: device identifier verified via advertisement data");
            statusLine("exact device match via advertisement data");
            log::info("MetricBridge: connecting to verified peripheral");
            central_->stopScan();
            connectTo(peripheral, true);
            // Returns rather than breaks, so the peripheral being connected is not stored as the
            // fallback as well.
            return;
        case AdvertisedAddress::NoMatch:
            log::info("MetricBridge: target device not found in advertisement data — keeping as fallback");
            statusLine("adv: device not in manufacturer data; stored as fallback");
            break;
    }
    bool stored = false;
    {
        std::lock_guard lock(mutex_);
        // The first candidate is kept for the whole scan; later ones do not replace it.
        if (candidatePeripheral_ == NO_BLE_PERIPHERAL) {
            candidatePeripheral_ = peripheral;
            stored = true;
        }
    }
    if (stored) {
        log::info("MetricBridge: stored first device as fallback candidate");
    }
}

void VeltranaBLEClient::didConnectPeripheral(BlePeripheralHandle peripheral) {
    log::info("MetricBridge: peripheral connected, discovering ALL services");
    statusLine("peripheral connected — discovering all services…");
    // All services are asked for, not just the target one, because
    // subscribeToCharacteristicWithUUID and writeToCharacteristicWithUUID search everything that
    // was found.
    central_->discoverServices(peripheral);
}

void VeltranaBLEClient::didFailToConnectPeripheral(BlePeripheralHandle, const std::string&) {
    log::info("MetricBridge: failed to connect to peripheral");
    statusLine("failed to connect to peripheral");
}

void VeltranaBLEClient::didDisconnectPeripheral(BlePeripheralHandle peripheral, const std::string&) {
    log::info("MetricBridge: peripheral disconnected");
    BleLinkLostHandler linkLost;
    {
        std::lock_guard lock(mutex_);
        subscribed_ = false;
        // Our own close cancelled it; anything else is the headset's side.
        if (!cancelled_ && peripheral == connectedPeripheral_) {
            // Copied under the lock and called after it, so the handler may itself call the
            // client, for example to close it.
            linkLost = onLinkLost_;
        }
    }
    discoveryChanged_.notify_all();
    if (linkLost) {
        linkLost();
    }
}

// `failure` is written only when the central throws, so callers tell an error by that text; an
// empty list alone can also mean a peripheral without services.
std::vector<BleServiceInfo> VeltranaBLEClient::readServices(BlePeripheralHandle peripheral, std::string& failure) {
    // A failure reading what was found ends the discovery as failed, never as a wait.
    try {
        return central_->services(peripheral);
    } catch (const std::exception& thrown) {
        failure = thrown.what();
        return {};
    }
}

void VeltranaBLEClient::didDiscoverServices(BlePeripheralHandle peripheral, const std::string& error) {
    std::string failure = error;
    const std::vector<BleServiceInfo> services =
        failure.empty() ? readServices(peripheral, failure) : std::vector<BleServiceInfo>{};
    if (!failure.empty()) {
        log::info("MetricBridge: service discovery error");
        statusLine("service discovery error");
        {
            std::lock_guard lock(mutex_);
            // Together with the zero count this ends waitForDiscovery at once instead of letting
            // it run to its timeout.
            servicesDiscovered_ = true;  // nothing more will come
            pendingCharacteristicDiscoveries_ = 0;
        }
        discoveryChanged_.notify_all();
        return;
    }
    std::string targetService;
    {
        std::lock_guard lock(mutex_);
        discovered_ = services;
        servicesDiscovered_ = true;
        // Set under the same lock as servicesDiscovered_, or a waiter could see services found
        // with nothing pending and return too early. With three services it starts at 3, and each
        // characteristic reply, failed or not, takes one off; with none the discovery is complete
        // here.
        pendingCharacteristicDiscoveries_ = services.size();
        targetService = targetServiceUUID_;
    }
    discoveryChanged_.notify_all();
    statusLine("discovered " + std::to_string(services.size()) + " service(s):");
    for (const auto& service : services) {
        statusLine(std::string("  Service discovered") + (service.uuid == targetService ? " (target)" : ""));
        central_->discoverCharacteristics(peripheral, service.uuid);
    }
}

void VeltranaBLEClient::didDiscoverCharacteristics(BlePeripheralHandle peripheral, const std::string& serviceUuid,
                                                   const std::string& error) {
    std::string failure = error;
    const std::vector<BleServiceInfo> services =
        failure.empty() ? readServices(peripheral, failure) : std::vector<BleServiceInfo>{};
    if (!failure.empty()) {
        {
            std::lock_guard lock(mutex_);
            // A reply that comes after a close has reset the count must not take it below zero. A
            // failed service is counted off too, so it cannot keep waiters waiting.
            if (pendingCharacteristicDiscoveries_ > 0) {
                --pendingCharacteristicDiscoveries_;
            }
        }
        discoveryChanged_.notify_all();
        log::info("MetricBridge: characteristic discovery error");
        statusLine("characteristic discovery error for service");
        return;
    }
    std::string targetWrite;
    std::string targetNotify;
    {
        std::lock_guard lock(mutex_);
        discovered_ = services;
        targetWrite = targetWriteCharUUID_;
        targetNotify = targetNotifyCharUUID_;
    }
    for (const auto& service : services) {
        // Only the service this event is about is handled; going through the others again would
        // repeat their status lines and subscriptions.
        if (service.uuid != serviceUuid) {
            continue;
        }
        for (const auto& characteristic : service.characteristics) {
            std::string words = propertyWords(characteristic.properties, " ", true);
            if (words.empty()) {
                words = "none";
            }
            // Letter case counts here, unlike in the characteristic operations.
            const bool isWrite = characteristic.uuid == targetWrite;
            const bool isNotify = characteristic.uuid == targetNotify;
            statusLine("    Characteristic [" + words + "]" +
                       (isWrite    ? " ← write target"
                        : isNotify ? " ← notify target"
                                   : ""));
            log::trace("MetricBridge: characteristic discovered");
            if (isWrite) {
                {
                    std::lock_guard lock(mutex_);
                    writeChar_ = characteristic.uuid;
                }
                log::info("MetricBridge: found write characteristic");
            }
            if (isNotify) {
                {
                    std::lock_guard lock(mutex_);
                    notifyChar_ = characteristic.uuid;
                }
                log::info("MetricBridge: found notify characteristic, subscribing");
                statusLine("subscribing to notify characteristic");
                // Only asks for the subscription; subscribed_ is set when
                // didUpdateNotificationState confirms it.
                central_->setNotifyValue(peripheral, characteristic.uuid, true);
            }
        }
    }
    {
        // Counted off only after the target characteristics are stored, so a waiter that sees the
        // discovery complete can rely on them.
        std::lock_guard lock(mutex_);
        if (pendingCharacteristicDiscoveries_ > 0) {
            --pendingCharacteristicDiscoveries_;
        }
    }
    discoveryChanged_.notify_all();
}

void VeltranaBLEClient::didUpdateNotificationState(BlePeripheralHandle, const std::string&, bool notifying,
                                                   const std::string& error) {
    // subscribed_ is left as it was, so an opener keeps polling until its time is up.
    if (!error.empty() || !notifying) {
        log::info("MetricBridge: notify subscription failed");
        statusLine("notify subscription failed ✗");
        return;
    }
    log::info("MetricBridge: notify subscription active");
    statusLine("notify subscription active ✓");
    std::string target;
    BlePeripheralHandle peripheral = NO_BLE_PERIPHERAL;
    bool exact = false;
    {
        std::lock_guard lock(mutex_);
        subscribed_ = true;
        target = targetDeviceUUID_;
        peripheral = connectedPeripheral_;
        exact = connectedViaExactMACMatch_;
    }
    // A target that is a system identifier needs no cache entry, and an empty target or missing
    // peripheral means a close has come in between.
    if (!canonicalIdentifier(target).empty() || target.empty() || peripheral == NO_BLE_PERIPHERAL) {
        return;
    }
    if (exact) {
        // Stored only when the headset advertised the wanted address and the subscription worked.
        // A wrong pair in the cache would send later opens straight to the wrong headset, without
        // a scan.
        BleAddressCache::instance().storeAndSave(target, central_->peripheralIdentifier(peripheral));
        log::info("MetricBridge: device identifier cached for future connections");
        statusLine("device identifier cached — next connection will be direct ✓");
    } else {
        statusLine("fallback connection — not caching device identifier (unverified by adv data)");
    }
}

void VeltranaBLEClient::didUpdateValue(BlePeripheralHandle, const std::string&, const Bytes& value,
                                       const std::string& error) {
    if (!error.empty()) {
        return;
    }
    BleNotificationHandler onValue;
    {
        std::lock_guard lock(mutex_);
        // The handler is copied and then called without the lock, so it may call writeCommand or
        // other methods that take the mutex.
        onValue = onValue_;
    }
    // Handed on directly: the close clears the handler through this queue, so it cannot be mid-call then.
    if (onValue) {
        // The pointer refers to the central's buffer, so a handler that needs the bytes later has
        // to copy them.
        onValue(value.data(), static_cast<int>(value.size()));
    }
}

bool VeltranaBLEClient::writeCommand(const Bytes& bytes) {
    BlePeripheralHandle peripheral = NO_BLE_PERIPHERAL;
    std::string writeChar;
    bool subscribed = false;
    {
        std::lock_guard lock(mutex_);
        peripheral = connectedPeripheral_;
        writeChar = writeChar_;
        subscribed = subscribed_;
    }
    // All three are needed: the peripheral is already set while the connection is still being
    // made, and the write characteristic is known before the subscription is confirmed.
    if (peripheral == NO_BLE_PERIPHERAL || writeChar.empty() || !subscribed) {
        log::info("MetricBridge: writeCommand called but not ready");
        return false;
    }
    central_->writeValue(peripheral, writeChar, bytes, BleWriteType::WithResponse);
    // True means the bytes were handed to the central, not that the headset has acknowledged them.
    return true;
}

// `peripheral` is filled in even when nothing is found, so callers can tell "not connected" from
// "no such characteristic". The result is a copy and stays valid when a later discovery replaces
// the list. If two services share a UUID, the first in the list wins.
std::optional<BleCharacteristicInfo> VeltranaBLEClient::findCharacteristic(const std::string& uuid,
                                                                           BlePeripheralHandle& peripheral) {
    std::lock_guard lock(mutex_);
    peripheral = connectedPeripheral_;
    for (const auto& service : discovered_) {
        for (const auto& characteristic : service.characteristics) {
            if (sameIgnoringCase(characteristic.uuid, uuid)) {
                return characteristic;
            }
        }
    }
    return std::nullopt;
}

bool VeltranaBLEClient::subscribeToCharacteristicWithUUID(const std::string& uuid) {
    BlePeripheralHandle peripheral = NO_BLE_PERIPHERAL;
    const auto characteristic = findCharacteristic(uuid, peripheral);
    if (peripheral == NO_BLE_PERIPHERAL) {
        log::info("MetricBridge: subscribeToCharacteristicWithUUID — not connected");
        return false;
    }
    if (!characteristic) {
        log::info("MetricBridge: characteristic not found for subscription");
        return false;
    }
    log::info("MetricBridge: subscribing to additional characteristic");
    // Values from this characteristic reach the same handler as the main one's, and the handler is
    // given only bytes and a length, so it must tell them apart by their content.
    central_->setNotifyValue(peripheral, characteristic->uuid, true);
    return true;
}

bool VeltranaBLEClient::writeToCharacteristicWithUUID(const std::string& uuid, const Bytes& bytes) {
    BlePeripheralHandle peripheral = NO_BLE_PERIPHERAL;
    const auto characteristic = findCharacteristic(uuid, peripheral);
    if (peripheral == NO_BLE_PERIPHERAL) {
        log::info("MetricBridge: writeToCharacteristicWithUUID — not connected");
        return false;
    }
    if (!characteristic) {
        log::info("MetricBridge: characteristic not found for write");
        return false;
    }
    log::info("MetricBridge: writing " + std::to_string(bytes.size()) + " bytes to characteristic");
    // When a characteristic allows both kinds of write, the one without a response is used.
    const bool withoutResponse = (characteristic->properties & BLE_PROPERTY_WRITE_WITHOUT_RESPONSE) != 0;
    central_->writeValue(peripheral, characteristic->uuid, bytes,
                         withoutResponse ? BleWriteType::WithoutResponse : BleWriteType::WithResponse);
    return true;
}

std::string VeltranaBLEClient::discoveredCharacteristicsJSON() {
    BlePeripheralHandle peripheral = NO_BLE_PERIPHERAL;
    std::vector<BleServiceInfo> services;
    {
        std::lock_guard lock(mutex_);
        peripheral = connectedPeripheral_;
        services = discovered_;
    }
    if (peripheral == NO_BLE_PERIPHERAL || services.empty()) {
        return "[]";
    }
    // dump() throws when a string is not valid UTF-8; callers then get an empty list instead of an
    // exception.
    try {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& service : services) {
            for (const auto& characteristic : service.characteristics) {
                list.push_back({{"uuid", characteristic.uuid},
                                {"service", service.uuid},
                                {"props", propertyWords(characteristic.properties, ",", false)}});
            }
        }
        return list.dump();
    } catch (const nlohmann::json::exception&) {
        return "[]";
    }
}

// Must not be called on the client's queue, because the events that complete the discovery run
// there. The condition is evaluated again after the wait, so a timeout gives false unless the
// discovery is complete, and a close gives false in either case.
bool VeltranaBLEClient::waitForDiscovery(int timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto complete = [this] { return servicesDiscovered_ && pendingCharacteristicDiscoveries_ == 0; };
    discoveryChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return cancelled_ || complete(); });
    return !cancelled_ && complete();
}

BleOwner VeltranaBLEClient::owner() {
    std::lock_guard lock(mutex_);
    return owner_;
}

bool VeltranaBLEClient::closeBLEConnection() {
    BlePeripheralHandle peripheral = NO_BLE_PERIPHERAL;
    {
        std::lock_guard lock(mutex_);
        // Set before the connection is cancelled, so the disconnect that follows is not reported
        // as a lost link. It also releases an opener that is still polling and, through the notify
        // below, anyone in waitForDiscovery.
        cancelled_ = true;
        subscribed_ = false;
        peripheral = connectedPeripheral_;
    }
    discoveryChanged_.notify_all();
    central_->stopScan();
    if (peripheral != NO_BLE_PERIPHERAL) {
        central_->cancelPeripheralConnection(peripheral);
    }
    {
        std::lock_guard lock(mutex_);
        // Cleared only after the cancel request has been made with the copied handle. Events that
        // arrive in between are kept from acting by cancelled_.
        connectedPeripheral_ = NO_BLE_PERIPHERAL;
        candidatePeripheral_ = NO_BLE_PERIPHERAL;
        connectedViaExactMACMatch_ = false;
        writeChar_.clear();
        notifyChar_.clear();
        discovered_.clear();
        servicesDiscovered_ = false;
        pendingCharacteristicDiscoveries_ = 0;
    }
    central_->detach();
    // A step on the queue: once it ran, no value update is being delivered and none can start.
    const auto forgetHandlers = [this] {
        BleNotificationHandler onValue;
        BleLinkLostHandler onLinkLost;
        {
            std::lock_guard lock(mutex_);
            owner_ = BleOwner::None;
            std::swap(onValue, onValue_);
            std::swap(onLinkLost, onLinkLost_);
        }
        // Destroyed here, off the lock.
    };
    // If the queue did not run the step, it runs here on the calling thread, so the handlers and
    // the owner are dropped either way.
    if (!queue_->sync(forgetHandlers)) {
        forgetHandlers();
    }
    std::lock_guard lock(mutex_);
    // The targets go last, so status lines written by events during the close still carry the
    // device name. With the target empty, a later power-on event starts nothing.
    targetDeviceUUID_.clear();
    targetServiceUUID_.clear();
    targetWriteCharUUID_.clear();
    targetNotifyCharUUID_.clear();
    return true;
}

}  // namespace quenza
