#include "device/bluetooth/platform/sim/sim_ble.hpp"

#include <bit>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/engine/global/commands.hpp"

namespace quenza::sim {
namespace {

using std::chrono::milliseconds;

constexpr int CONNECT_MS = 10;
constexpr int ADVERTISE_EVERY_MS = 250;
constexpr int SESSION_TICK_MS = 1000;
constexpr std::size_t FOCUS_RECORD_LENGTH = 128;
constexpr std::size_t FOCUS_CHUNK_PAYLOAD = 16;
constexpr std::uint8_t ACK = 0xF1;

Bytes addressOctets(const std::string& address) {
    Bytes octets;
    for (std::size_t at = 0; at + 1 < address.size(); at += 3) {
        octets.push_back(static_cast<std::uint8_t>(std::stoul(address.substr(at, 2), nullptr, 16)));
    }
    return octets;
}

}  // namespace

// Everything a central's queued work needs, shared so that work queued
// before the central goes finds it detached instead of freed.
// Threads: the central's callers and its queue; `mutex` guards all fields.
struct SimBleCentralState {
    std::shared_ptr<SimBleShared> shared;  // set at creation, then only read
    std::mutex mutex;
    std::weak_ptr<BleCentralDelegate> delegate;
    SerialQueue* queue = nullptr;
    std::vector<DeviceConfig> headsets;  // handle = index + 1
    bool detached = false;
    bool scanning = false;
    std::uint64_t scanGeneration = 0;
    std::set<BlePeripheralHandle> connected;
    std::map<BlePeripheralHandle, std::vector<BleServiceInfo>> discovered;
    std::map<BlePeripheralHandle, std::set<std::string>> notifying;
    std::map<BlePeripheralHandle, std::uint64_t> sessions;  // session generation, absent = none
    std::uint64_t sessionCounter = 0;
    std::map<BlePeripheralHandle, bool> storedSession;
    std::map<BlePeripheralHandle, std::uint64_t> links;  // connection generation, for the link drop
    std::uint64_t linkCounter = 0;

    const DeviceConfig* headset(BlePeripheralHandle peripheral) const {
        return peripheral >= 1 && peripheral <= headsets.size() ? &headsets[peripheral - 1] : nullptr;
    }
    BlePeripheralHandle handleOf(const std::string& address) const {
        for (std::size_t i = 0; i < headsets.size(); ++i) {
            if (headsets[i].address == address) {
                return i + 1;
            }
        }
        return NO_BLE_PERIPHERAL;
    }
};

// What tests script, for every central of the factory. `mutex` guards all
// fields and is never held while a central's own mutex is taken.
struct SimBleShared {
    std::mutex mutex;
    std::map<std::pair<std::string, Bytes>, std::vector<Bytes>> replies;
    std::map<std::string, int> discoveryDelays;
    std::vector<std::weak_ptr<SimBleCentralState>> centrals;

    std::vector<std::shared_ptr<SimBleCentralState>> liveCentrals() {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<SimBleCentralState>> live;
        for (const auto& weak : centrals) {
            if (auto state = weak.lock()) {
                live.push_back(std::move(state));
            }
        }
        return live;
    }
};

namespace {

using StatePtr = std::shared_ptr<SimBleCentralState>;

// Runs `event` with the delegate on the queue, unless the central was detached by then.
void deliver(const StatePtr& state, int delayMs, std::function<void(BleCentralDelegate&)> event) {
    SerialQueue* queue = nullptr;
    {
        std::lock_guard lock(state->mutex);
        if (state->detached) {
            return;
        }
        queue = state->queue;
    }
    queue->after(milliseconds(delayMs), [state, event = std::move(event)] {
        std::shared_ptr<BleCentralDelegate> delegate;
        {
            std::lock_guard lock(state->mutex);
            if (state->detached) {
                return;
            }
            delegate = state->delegate.lock();
        }
        if (delegate) {
            event(*delegate);
        }
    });
}

std::vector<BleServiceInfo> kr28Services() {
    return {
        {KR28_BLE_SERVICE_UUID,
         {{KR28_BLE_WRITE_CHAR_UUID, static_cast<std::uint8_t>(BLE_PROPERTY_WRITE | BLE_PROPERTY_WRITE_WITHOUT_RESPONSE)},
          {KR28_BLE_NOTIFY_CHAR_UUID, BLE_PROPERTY_NOTIFY}}},
        {KR28_EEG_SERVICE_UUID, {{KR28_BLE_EEG_DATA_CHARACTERISTIC_UUID, BLE_PROPERTY_NOTIFY | BLE_PROPERTY_READ}}},
    };
}

void notify(const StatePtr& state, BlePeripheralHandle peripheral, const std::string& characteristic, Bytes value,
            int delayMs = 0) {
    {
        std::lock_guard lock(state->mutex);
        if (state->connected.count(peripheral) == 0 || state->notifying[peripheral].count(characteristic) == 0) {
            return;
        }
    }
    deliver(state, delayMs, [peripheral, characteristic, value = std::move(value)](BleCentralDelegate& delegate) {
        delegate.didUpdateValue(peripheral, characteristic, value, "");
    });
}

// One second of a running session: contact levels and one focus record.
void sessionTick(const StatePtr& state, BlePeripheralHandle peripheral, std::uint64_t generation, std::uint64_t second) {
    {
        std::lock_guard lock(state->mutex);
        const auto found = state->sessions.find(peripheral);
        if (state->detached || found == state->sessions.end() || found->second != generation) {
            return;
        }
    }
    notify(state, peripheral, KR28_BLE_NOTIFY_CHAR_UUID, {0x09, 0x9A, 0x03, 0xE1, 1, 1});
    Bytes record(FOCUS_RECORD_LENGTH, 0);
    for (std::size_t i = 0; i < 120; ++i) {
        record[i] = static_cast<std::uint8_t>(i + second);
    }
    const float focus = 0.5f + 0.3f * static_cast<float>(std::sin(static_cast<double>(second) / 5.0));
    const auto bits = std::bit_cast<std::uint32_t>(focus);
    for (int i = 0; i < 4; ++i) {
        record[120 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    for (std::size_t index = 0; index * FOCUS_CHUNK_PAYLOAD < FOCUS_RECORD_LENGTH; ++index) {
        Bytes chunk{0x09, 0x9A, 0x03, 0x84, 0xAA, 0xFC, static_cast<std::uint8_t>(FOCUS_CHUNK_PAYLOAD),
                    static_cast<std::uint8_t>(index & 0xFF), static_cast<std::uint8_t>(index >> 8)};
        const auto from = record.begin() + static_cast<std::ptrdiff_t>(index * FOCUS_CHUNK_PAYLOAD);
        chunk.insert(chunk.end(), from, from + static_cast<std::ptrdiff_t>(FOCUS_CHUNK_PAYLOAD));
        notify(state, peripheral, KR28_BLE_EEG_DATA_CHARACTERISTIC_UUID, std::move(chunk));
    }
    SerialQueue* queue = nullptr;
    {
        std::lock_guard lock(state->mutex);
        queue = state->queue;
    }
    queue->after(milliseconds(SESSION_TICK_MS),
                 [state, peripheral, generation, second] { sessionTick(state, peripheral, generation, second + 1); });
}

// A command written to the write characteristic: 09 9A 03 <id> ...
void handleCommand(const StatePtr& state, BlePeripheralHandle peripheral, const Bytes& command) {
    std::string address;
    int scriptedDelayMs = 0;
    {
        std::lock_guard lock(state->mutex);
        if (const DeviceConfig* headset = state->headset(peripheral)) {
            address = headset->address;
            scriptedDelayMs = headset->faults.replyDelayMs;
        }
    }
    std::optional<std::vector<Bytes>> scripted;
    {
        std::lock_guard lock(state->shared->mutex);
        const auto found = state->shared->replies.find({address, command});
        if (found != state->shared->replies.end()) {
            scripted = found->second;
        }
    }
    if (scripted) {
        for (auto& notification : *scripted) {
            notify(state, peripheral, KR28_BLE_NOTIFY_CHAR_UUID, std::move(notification), scriptedDelayMs);
        }
        return;
    }
    if (command.size() < 4 || command[0] != 0x09 || command[1] != 0x9A || command[2] != 0x03) {
        return;
    }
    const std::uint8_t identifier = command[3];
    Bytes reply{0x09, 0x9A, 0x03, identifier, ACK};
    int delayMs = 0;
    bool calibrationStatus = false;
    {
        std::lock_guard lock(state->mutex);
        const DeviceConfig* headset = state->headset(peripheral);
        if (headset == nullptr || headset->faults.silentCommands.count(identifier) != 0) {
            return;
        }
        delayMs = headset->faults.replyDelayMs;
        switch (identifier) {
            case 0x35: {  // start session
                const std::uint64_t generation = ++state->sessionCounter;
                state->sessions[peripheral] = generation;
                state->storedSession[peripheral] = true;
                state->queue->after(milliseconds(SESSION_TICK_MS),
                                    [state, peripheral, generation] { sessionTick(state, peripheral, generation, 0); });
                break;
            }
            case 0x36:  // stop session
                state->sessions.erase(peripheral);
                break;
            case 0x32: {  // get clock: seconds and zone offset
                const auto seconds = static_cast<std::uint32_t>(std::time(nullptr));
                for (int i = 0; i < 4; ++i) {
                    reply.push_back(static_cast<std::uint8_t>(seconds >> (8 * i)));
                }
                reply.push_back(0);
                reply.push_back(0);
                break;
            }
            case 0x3C:  // last session: stored flag and a two-byte id
                reply.push_back(state->storedSession[peripheral] ? 1 : 0);
                reply.push_back(0x01);
                reply.push_back(0x00);
                break;
            case 0x3E:  // delete session
                state->storedSession[peripheral] = false;
                break;
            case 0x7C:  // calibration, followed by its status
                calibrationStatus = true;
                break;
            case 0x31:  // update clock
                break;
            default:
                return;
        }
    }
    notify(state, peripheral, KR28_BLE_NOTIFY_CHAR_UUID, std::move(reply), delayMs);
    if (calibrationStatus) {
        notify(state, peripheral, KR28_BLE_NOTIFY_CHAR_UUID, {0x09, 0x9A, 0x03, 0x93, 0x01}, delayMs);
    }
}

// The link of one connection (generation 0: whichever is up) drops from the headset's side.
void dropPeripheral(const StatePtr& state, BlePeripheralHandle peripheral, std::uint64_t generation) {
    {
        std::lock_guard lock(state->mutex);
        if (state->connected.count(peripheral) == 0 || (generation != 0 && state->links[peripheral] != generation)) {
            return;
        }
        state->connected.erase(peripheral);
        state->notifying.erase(peripheral);
        state->sessions.erase(peripheral);
    }
    deliver(state, 0, [peripheral](BleCentralDelegate& delegate) {
        delegate.didDisconnectPeripheral(peripheral, "link lost");
    });
}

// Threads: any caller; events on the client's queue; state under its mutex.
class SimBleCentral final : public BleCentral {
public:
    explicit SimBleCentral(StatePtr state) : state_(std::move(state)) {
        deliver(state_, 0, [](BleCentralDelegate& delegate) { delegate.centralDidUpdateState(BleCentralState::PoweredOn); });
    }
    ~SimBleCentral() override { detach(); }

    BleCentralState state() override { return BleCentralState::PoweredOn; }

    std::vector<BlePeripheralHandle> retrievePeripherals(const std::vector<std::string>& identifiers) override {
        std::vector<BlePeripheralHandle> found;
        std::lock_guard lock(state_->mutex);
        for (const auto& identifier : identifiers) {
            for (std::size_t i = 0; i < state_->headsets.size(); ++i) {
                if (peripheralIdentifierFor(state_->headsets[i].address) == identifier) {
                    found.push_back(i + 1);
                }
            }
        }
        return found;
    }

    std::string peripheralIdentifier(BlePeripheralHandle peripheral) override {
        std::lock_guard lock(state_->mutex);
        const DeviceConfig* headset = state_->headset(peripheral);
        return headset == nullptr ? std::string{} : peripheralIdentifierFor(headset->address);
    }

    void scanForPeripherals() override {
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(state_->mutex);
            state_->scanning = true;
            generation = ++state_->scanGeneration;
        }
        advertise(state_, generation);
    }

    void stopScan() override {
        std::lock_guard lock(state_->mutex);
        state_->scanning = false;
        ++state_->scanGeneration;
    }

    void connect(BlePeripheralHandle peripheral) override {
        bool known = false;
        int dropAfterMs = 0;
        std::uint64_t link = 0;
        SerialQueue* queue = nullptr;
        {
            std::lock_guard lock(state_->mutex);
            const DeviceConfig* headset = state_->headset(peripheral);
            known = headset != nullptr;
            if (known) {
                state_->connected.insert(peripheral);
                link = state_->links[peripheral] = ++state_->linkCounter;
                dropAfterMs = headset->faults.linkDropAfterMs;
                queue = state_->queue;
            }
        }
        if (dropAfterMs > 0) {
            queue->after(milliseconds(dropAfterMs),
                         [state = state_, peripheral, link] { dropPeripheral(state, peripheral, link); });
        }
        deliver(state_, CONNECT_MS, [peripheral, known](BleCentralDelegate& delegate) {
            if (known) {
                delegate.didConnectPeripheral(peripheral);
            } else {
                delegate.didFailToConnectPeripheral(peripheral, "unknown peripheral");
            }
        });
    }

    void cancelPeripheralConnection(BlePeripheralHandle peripheral) override {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->connected.erase(peripheral) == 0) {
                return;
            }
            state_->notifying.erase(peripheral);
            state_->sessions.erase(peripheral);
        }
        deliver(state_, 0, [peripheral](BleCentralDelegate& delegate) { delegate.didDisconnectPeripheral(peripheral, ""); });
    }

    void discoverServices(BlePeripheralHandle peripheral) override {
        std::string error;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->connected.count(peripheral) == 0) {
                error = "not connected";
            } else {
                auto& services = state_->discovered[peripheral];
                services.clear();
                for (auto service : kr28Services()) {
                    service.characteristics.clear();
                    services.push_back(std::move(service));
                }
            }
        }
        deliver(state_, 0, [peripheral, error](BleCentralDelegate& delegate) { delegate.didDiscoverServices(peripheral, error); });
    }

    void discoverCharacteristics(BlePeripheralHandle peripheral, const std::string& serviceUuid) override {
        int delayMs = 0;
        {
            std::lock_guard lock(state_->shared->mutex);
            const auto found = state_->shared->discoveryDelays.find(serviceUuid);
            delayMs = found == state_->shared->discoveryDelays.end() ? 0 : found->second;
        }
        // The characteristics become known when the answer arrives, as on a real link.
        deliver(state_, delayMs, [state = state_, peripheral, serviceUuid](BleCentralDelegate& delegate) {
            std::string error = "unknown service";
            {
                std::lock_guard lock(state->mutex);
                for (auto& service : state->discovered[peripheral]) {
                    if (service.uuid != serviceUuid) {
                        continue;
                    }
                    for (const auto& full : kr28Services()) {
                        if (full.uuid == serviceUuid) {
                            service.characteristics = full.characteristics;
                            error.clear();
                        }
                    }
                }
            }
            delegate.didDiscoverCharacteristics(peripheral, serviceUuid, error);
        });
    }

    std::vector<BleServiceInfo> services(BlePeripheralHandle peripheral) override {
        std::lock_guard lock(state_->mutex);
        return state_->discovered[peripheral];
    }

    void setNotifyValue(BlePeripheralHandle peripheral, const std::string& characteristicUuid, bool enabled) override {
        std::string error;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->connected.count(peripheral) == 0) {
                error = "not connected";
            } else if (enabled) {
                state_->notifying[peripheral].insert(characteristicUuid);
            } else {
                state_->notifying[peripheral].erase(characteristicUuid);
            }
        }
        const bool notifying = enabled && error.empty();
        deliver(state_, 0, [peripheral, characteristicUuid, notifying, error](BleCentralDelegate& delegate) {
            delegate.didUpdateNotificationState(peripheral, characteristicUuid, notifying, error);
        });
    }

    void writeValue(BlePeripheralHandle peripheral, const std::string& characteristicUuid, const Bytes& value,
                    BleWriteType) override {
        if (characteristicUuid == KR28_BLE_WRITE_CHAR_UUID) {
            handleCommand(state_, peripheral, value);
        }
    }

    void detach() override {
        std::lock_guard lock(state_->mutex);
        state_->detached = true;
    }

private:
    static void advertise(const StatePtr& state, std::uint64_t generation) {
        std::vector<std::pair<BlePeripheralHandle, BleAdvertisement>> adverts;
        SerialQueue* queue = nullptr;
        {
            std::lock_guard lock(state->mutex);
            if (state->detached || !state->scanning || generation != state->scanGeneration) {
                return;
            }
            queue = state->queue;
            for (std::size_t i = 0; i < state->headsets.size(); ++i) {
                BleAdvertisement advert;
                advert.localName = state->headsets[i].name;
                Bytes data{0x9A, 0x09};
                const Bytes octets = state->headsets[i].advertiseAddress ? addressOctets(state->headsets[i].address)
                                                                         : Bytes(6, 0x00);
                data.insert(data.end(), octets.begin(), octets.end());
                advert.manufacturerData = data;
                advert.rssi = -55 - static_cast<int>(i);
                adverts.emplace_back(i + 1, advert);
            }
        }
        for (const auto& entry : adverts) {
            // Copied out of the pair: structured bindings cannot be captured by every compiler we build with.
            deliver(state, 0, [peripheral = entry.first, advert = entry.second](BleCentralDelegate& delegate) {
                delegate.didDiscoverPeripheral(peripheral, advert);
            });
        }
        queue->after(milliseconds(ADVERTISE_EVERY_MS), [state, generation] { advertise(state, generation); });
    }

    StatePtr state_;
};

}  // namespace

std::string peripheralIdentifierFor(const std::string& address) {
    std::string hex;
    for (const char c : address) {
        if (c != ':') {
            hex.push_back(c);
        }
    }
    return "5F1A0000-0000-4000-8000-" + hex;
}

SimBleCentralFactory::SimBleCentralFactory(const Config& config) : shared_(std::make_shared<SimBleShared>()) {
    for (const auto& device : config.devices) {
        if (device.model == Model::KR28) {
            headsets_.push_back(device);
        }
    }
}

std::unique_ptr<BleCentral> SimBleCentralFactory::makeCentral(std::weak_ptr<BleCentralDelegate> delegate,
                                                              SerialQueue& queue) {
    auto state = std::make_shared<SimBleCentralState>();
    state->shared = shared_;
    state->delegate = std::move(delegate);
    state->queue = &queue;
    state->headsets = headsets_;
    {
        std::lock_guard lock(shared_->mutex);
        std::erase_if(shared_->centrals, [](const auto& weak) { return weak.expired(); });
        shared_->centrals.push_back(state);
    }
    return std::make_unique<SimBleCentral>(std::move(state));
}

void SimBleCentralFactory::scriptReplies(const std::string& address, const Bytes& written,
                                         std::vector<Bytes> notifications) {
    std::lock_guard lock(shared_->mutex);
    shared_->replies[{address, written}] = std::move(notifications);
}

void SimBleCentralFactory::notifyFrom(const std::string& address, const std::string& characteristicUuid, Bytes value) {
    for (const auto& state : shared_->liveCentrals()) {
        BlePeripheralHandle peripheral = NO_BLE_PERIPHERAL;
        {
            std::lock_guard lock(state->mutex);
            peripheral = state->handleOf(address);
        }
        if (peripheral != NO_BLE_PERIPHERAL) {
            notify(state, peripheral, characteristicUuid, value);
        }
    }
}

void SimBleCentralFactory::dropLink(const std::string& address) {
    for (const auto& state : shared_->liveCentrals()) {
        BlePeripheralHandle peripheral = NO_BLE_PERIPHERAL;
        {
            std::lock_guard lock(state->mutex);
            peripheral = state->handleOf(address);
        }
        if (peripheral != NO_BLE_PERIPHERAL) {
            dropPeripheral(state, peripheral, 0);
        }
    }
}

void SimBleCentralFactory::cyclePower() {
    for (const auto& state : shared_->liveCentrals()) {
        for (const auto power : {BleCentralState::PoweredOff, BleCentralState::PoweredOn}) {
            deliver(state, 0, [power](BleCentralDelegate& delegate) { delegate.centralDidUpdateState(power); });
        }
    }
}

void SimBleCentralFactory::delayCharacteristicDiscovery(const std::string& serviceUuid, int delayMs) {
    std::lock_guard lock(shared_->mutex);
    shared_->discoveryDelays[serviceUuid] = delayMs;
}

}  // namespace quenza::sim
