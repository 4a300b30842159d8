/*
 * Simulates Bluetooth Low Energy centrals over the configured KR28 headsets. Calls such as
 * `connect` change a central's shared state at once under its mutex; the answer then goes through
 * `deliver`, which runs it on the client's queue and drops it once the central is detached. A
 * command is answered from the scripted replies if one matches, otherwise by the headset model,
 * whose notifications come back through `notify`. The factory holds weak references to its
 * centrals, so the test controls reach the live ones. Delegates and headset models are called with
 * no mutex held, because they can call back into this code.
 */
#include "device/bluetooth/platform/sim/sim_ble.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/base/headset_commands.hpp"
#include "device/bluetooth/platform/sim/sim_kr28_ble.hpp"

namespace quenza::sim {
namespace {

using std::chrono::milliseconds;

constexpr int CONNECT_MS = 10;
// Pause between two rounds of advertisements, so a scan hears each headset that is not held about
// four times a second.
constexpr int ADVERTISE_EVERY_MS = 250;

}  // namespace

// Everything a central's queued work needs, shared so that work queued
// before the central goes finds it detached instead of freed.
// Threads: the central's callers and its queue; `mutex` guards all fields.
struct SimBleCentralState {
    std::shared_ptr<SimBleShared> shared;  // set at creation, then only read
    std::mutex mutex;
    // Weak, so a central does not keep its client alive; events for a client that is gone are
    // dropped in `deliver`.
    std::weak_ptr<BleCentralDelegate> delegate;
    // Not owned: the queue given to `makeCentral` has to outlive the use this state makes of it.
    SerialQueue* queue = nullptr;
    std::vector<DeviceConfig> headsets;  // handle = index + 1
    // Goes from false to true once and is never reset.
    bool detached = false;
    bool scanning = false;
    // Raised by each start and stop of a scan; an advertising round carrying an older number ends
    // itself.
    std::uint64_t scanGeneration = 0;
    std::set<BlePeripheralHandle> connected;
    // Filled in two steps: `discoverServices` enters the services with no characteristics,
    // `discoverCharacteristics` adds them. A disconnect leaves the entry in place.
    std::map<BlePeripheralHandle, std::vector<BleServiceInfo>> discovered;
    // Characteristics subscribed to, by peripheral. Dropped with the link, so a client has to
    // subscribe again after reconnecting.
    std::map<BlePeripheralHandle, std::set<std::string>> notifying;
    std::map<BlePeripheralHandle, std::shared_ptr<Kr28BleHeadset>> kr28s;  // the headsets' own side, made at creation
    std::map<BlePeripheralHandle, std::uint64_t> links;  // connection generation, for the link drop
    // Raised before use, so the first link is number 1 and 0 stays free to mean any link in
    // `dropPeripheral`.
    std::uint64_t linkCounter = 0;

    // Null for a handle outside 1 to the number of headsets: with two headsets, 1 and 2 are found,
    // 0 and 3 are not. The range is tested before subtracting, so 0 cannot wrap around into an
    // index. Call with `mutex` held.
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
    // Keyed by headset address and the whole written value, so a write that differs in one byte
    // does not match.
    std::map<std::pair<std::string, Bytes>, std::vector<Bytes>> replies;
    std::map<std::string, int> discoveryDelays;
    std::map<std::string, int> linksMade;  // per headset address, across centrals, for DeviceConfig::droppedLinks
    std::set<std::string> heldAdvertisements;  // addresses
    std::map<std::string, int> links;          // links up, by address
    std::vector<std::weak_ptr<SimBleCentralState>> centrals;

    void countLink(const std::string& address, int change) {
        std::lock_guard lock(mutex);
        links[address] += change;
    }
    bool advertises(const std::string& address) {
        std::lock_guard lock(mutex);
        return heldAdvertisements.count(address) == 0;
    }

    // Takes strong references and lets go of the shared mutex on return. Callers then lock each
    // central's own mutex without holding both, and no state is freed while they walk the list.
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
        // Checked here and again when the task runs: this one keeps a detached central from
        // queueing more, the later one catches a detach that came while the event was waiting.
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
            // The strong reference keeps the delegate alive for the length of the call, even if
            // its owner lets go meanwhile.
            delegate = state->delegate.lock();
        }
        if (delegate) {
            // Called after the mutex is released: a delegate may call straight back into the
            // central, whose methods lock the same non-recursive mutex.
            event(*delegate);
        }
    });
}

// Sends a value only if the link is up and the characteristic subscribed, otherwise drops it
// silently. Both are checked at the moment of sending; when the delay is over, `deliver` looks
// only at whether the central is detached.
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
    // Empty optional means nothing was scripted. A script with an empty list still counts as one:
    // the headset then stays silent and its model never sees the command.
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
            // All get the same delay and are queued one after another, so they arrive in the order
            // they were scripted.
            notify(state, peripheral, KR28_BLE_NOTIFY_CHAR_UUID, std::move(notification), scriptedDelayMs);
        }
        return;
    }
    std::shared_ptr<Kr28BleHeadset> kr28;
    {
        std::lock_guard lock(state->mutex);
        const auto found = state->kr28s.find(peripheral);
        kr28 = found == state->kr28s.end() ? nullptr : found->second;
    }
    if (kr28) {
        // Outside the mutex, since the headset's send callback ends in `notify`, which locks it.
        kr28->commandWritten(command);
    }
}

// The headset's side learns that its link went down.
void linkDown(const StatePtr& state, BlePeripheralHandle peripheral) {
    std::shared_ptr<Kr28BleHeadset> kr28;
    {
        std::lock_guard lock(state->mutex);
        const auto found = state->kr28s.find(peripheral);
        kr28 = found == state->kr28s.end() ? nullptr : found->second;
    }
    if (kr28) {
        kr28->linkDown();
    }
}

// The link of one connection (generation 0: whichever is up) drops from the headset's side.
void dropPeripheral(const StatePtr& state, BlePeripheralHandle peripheral, std::uint64_t generation) {
    std::string address;
    {
        std::lock_guard lock(state->mutex);
        // The generation keeps an old timer off a newer link: if link 1 was to drop after 50 ms
        // but was cancelled and replaced by link 2, the timer still carries 1, finds 2 and does
        // nothing.
        if (state->connected.count(peripheral) == 0 || (generation != 0 && state->links[peripheral] != generation)) {
            return;
        }
        state->connected.erase(peripheral);
        state->notifying.erase(peripheral);
        // Not null here: `connect` puts only handles with a headset into `connected`.
        address = state->headset(peripheral)->address;
    }
    // The count and the headset model are updated before the event is queued, so a client that
    // hears of the disconnect finds `linksTo` already lowered.
    state->shared->countLink(address, -1);
    linkDown(state, peripheral);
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
    // Only detaches. A link that was not cancelled stays counted as up until the headset's side
    // drops it.
    ~SimBleCentral() override { detach(); }

    BleCentralState state() override { return BleCentralState::PoweredOn; }

    // Results follow the order of the identifiers asked for; an unknown one is skipped, so the
    // result can be shorter than the request.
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
            // Retires the rounds of an earlier scan. With scan 1, stop 2 and scan 3, a round still
            // queued with 1 finds 3 and ends, so two chains never advertise side by side.
            generation = ++state_->scanGeneration;
        }
        // The first round is prepared on the caller's thread, and after the lock is released
        // because `advertise` takes the same mutex.
        advertise(state_, generation);
    }

    void stopScan() override {
        std::lock_guard lock(state_->mutex);
        state_->scanning = false;
        ++state_->scanGeneration;
    }

    // The link counts as up as soon as this is called; the client hears of it CONNECT_MS later. An
    // unknown handle changes nothing and is answered with a failure event after the same delay.
    void connect(BlePeripheralHandle peripheral) override {
        bool known = false;
        bool added = false;
        std::string address;
        int dropAfterMs = 0;
        int droppedLinks = 0;
        std::uint64_t link = 0;
        SerialQueue* queue = nullptr;
        {
            std::lock_guard lock(state_->mutex);
            const DeviceConfig* headset = state_->headset(peripheral);
            known = headset != nullptr;
            if (known) {
                // False when the link was already up. Such a repeated connect gets a new
                // generation, which disarms the earlier drop timer, but does not raise the link
                // count a second time.
                added = state_->connected.insert(peripheral).second;
                address = headset->address;
                link = state_->links[peripheral] = ++state_->linkCounter;
                dropAfterMs = headset->faults.linkDropAfterMs;
                droppedLinks = headset->droppedLinks;
                queue = state_->queue;
            }
        }
        if (known) {
            std::lock_guard lock(state_->shared->mutex);
            const int made = ++state_->shared->linksMade[address];
            // With `droppedLinks` 0 every link drops. With 2, the first and second links to this
            // address drop after the set time and the third, `made` being 3, stays up. The count
            // is shared by all centrals, so a new central does not start it over.
            dropAfterMs = droppedLinks == 0 || made <= droppedLinks ? dropAfterMs : 0;
        }
        if (added) {
            state_->shared->countLink(address, 1);
        }
        // Also guards the pointer: for an unknown handle `queue` is still null, but then the delay
        // is still 0.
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

    // Does nothing, and sends no event, when the link is not up. It still takes the link down on a
    // detached central; only the event is then dropped.
    void cancelPeripheralConnection(BlePeripheralHandle peripheral) override {
        std::string address;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->connected.erase(peripheral) == 0) {
                return;
            }
            state_->notifying.erase(peripheral);
            address = state_->headset(peripheral)->address;
        }
        state_->shared->countLink(address, -1);
        // The model is told here because the client ended the link; when the headset drops it,
        // `dropPeripheral` does the same.
        linkDown(state_, peripheral);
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
                for (auto service : kr28BleServices()) {
                    // A client has to ask for the characteristics of each service itself.
                    // Discovering services again therefore also forgets characteristics found
                    // before.
                    service.characteristics.clear();
                    services.push_back(std::move(service));
                }
            }
        }
        deliver(state_, 0, [peripheral, error](BleCentralDelegate& delegate) { delegate.didDiscoverServices(peripheral, error); });
    }

    // The delay is read when the question is asked, so changing it later does not move an answer
    // already queued. The service has to be in the list left by `discoverServices`; otherwise the
    // answer is "unknown service".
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
                    for (const auto& full : kr28BleServices()) {
                        if (full.uuid == serviceUuid) {
                            service.characteristics = full.characteristics;
                            error.clear();
                        }
                    }
                }
            }
            // The lock ends before this call, so the delegate can read the result through
            // `services` from inside the event.
            delegate.didDiscoverCharacteristics(peripheral, serviceUuid, error);
        });
    }

    // Returns a copy, which does not change with later discoveries; it is empty if nothing was
    // discovered yet.
    std::vector<BleServiceInfo> services(BlePeripheralHandle peripheral) override {
        std::lock_guard lock(state_->mutex);
        return state_->discovered[peripheral];
    }

    // The subscription takes effect before the event confirms it. The characteristic is not
    // checked against the discovered services. Without a link nothing is stored, and the event
    // reports not notifying, with the error.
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
        // Writes to other characteristics are ignored. The write type makes no difference, and no
        // event confirms the write itself.
        if (characteristicUuid == KR28_BLE_WRITE_CHAR_UUID) {
            handleCommand(state_, peripheral, value);
        }
    }

    // Once this returns, queued events that have not yet passed their check are dropped, but one
    // already past it may still be running. A caller on another thread that needs silence also has
    // to wait for the queue.
    void detach() override {
        std::lock_guard lock(state_->mutex);
        state_->detached = true;
    }

private:
    // Queues one round of advertisements and then the next round. It is static and works on the
    // shared state, so a queued round does not depend on the central object still existing.
    static void advertise(const StatePtr& state, std::uint64_t generation) {
        std::vector<std::pair<BlePeripheralHandle, BleAdvertisement>> adverts;
        SerialQueue* queue = nullptr;
        std::vector<DeviceConfig> headsets;
        {
            std::lock_guard lock(state->mutex);
            if (state->detached || !state->scanning || generation != state->scanGeneration) {
                return;
            }
            queue = state->queue;
            // Copied so that `advertises` below takes the shared mutex with the central's own
            // released.
            headsets = state->headsets;
        }
        for (std::size_t i = 0; i < headsets.size(); ++i) {
            if (state->shared->advertises(headsets[i].address)) {
                BleAdvertisement advert;
                advert.localName = headsets[i].name;
                advert.manufacturerData = kr28ManufacturerData(headsets[i]);
                // Gives each headset its own signal strength: -55 for the first, -56 for the
                // second.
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
        // Holds are looked up afresh in each round, so holding or releasing a headset shows from
        // the next round on.
        queue->after(milliseconds(ADVERTISE_EVERY_MS), [state, generation] { advertise(state, generation); });
    }

    StatePtr state_;
};

}  // namespace

// "AA:BB:CC:DD:EE:01" gives "5F1A0000-0000-4000-8000-AABBCCDDEE01": the twelve digits of the
// address fill the last group. Letter case is kept, and `retrievePeripherals` compares exactly.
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
        // Handles count only the headsets kept here: in a config with another model first and a
        // KR28 second, the KR28 has handle 1.
        if (device.model == Model::KR28) {
            headsets_.push_back(device);
        }
    }
}

std::unique_ptr<BleCentral> SimBleCentralFactory::makeCentral(std::weak_ptr<BleCentralDelegate> delegate,
                                                              SerialQueue& queue) {
    // Filled without locking, since no other thread can reach the state until it is entered in
    // `centrals` below.
    auto state = std::make_shared<SimBleCentralState>();
    state->shared = shared_;
    state->delegate = std::move(delegate);
    state->queue = &queue;
    state->headsets = headsets_;
    for (std::size_t i = 0; i < headsets_.size(); ++i) {
        const BlePeripheralHandle peripheral = i + 1;
        state->kr28s[peripheral] = Kr28BleHeadset::create(
            headsets_[i], queue,
            [weak = std::weak_ptr<SimBleCentralState>(state), peripheral](const std::string& uuid, Bytes value,
                                                                         int delayMs) {
                if (auto held = weak.lock()) {
                    notify(held, peripheral, uuid, std::move(value), delayMs);
                }
            });
    }
    {
        std::lock_guard lock(shared_->mutex);
        // Clears out centrals that are gone, so the list does not grow with each new one.
        std::erase_if(shared_->centrals, [](const auto& weak) { return weak.expired(); });
        shared_->centrals.push_back(state);
    }
    return std::make_unique<SimBleCentral>(std::move(state));
}

void SimBleCentralFactory::scriptReplies(const std::string& address, const Bytes& written,
                                         std::vector<Bytes> notifications) {
    std::lock_guard lock(shared_->mutex);
    // Replaces an earlier script for the same write. A script is not used up; it answers each
    // later match too.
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
            // Passed as a copy, since several centrals may be connected to the same headset.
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
            // Generation 0 takes whichever link is up; a central without a link to this headset is
            // left alone.
            dropPeripheral(state, peripheral, 0);
        }
    }
}

void SimBleCentralFactory::cyclePower() {
    for (const auto& state : shared_->liveCentrals()) {
        for (const auto power : {BleCentralState::PoweredOff, BleCentralState::PoweredOn}) {
            // Only events: links, subscriptions and scans stay as they were, and `state` still
            // answers powered on. Both have the same delay, so off arrives before on.
            deliver(state, 0, [power](BleCentralDelegate& delegate) { delegate.centralDidUpdateState(power); });
        }
    }
}

void SimBleCentralFactory::delayCharacteristicDiscovery(const std::string& serviceUuid, int delayMs) {
    std::lock_guard lock(shared_->mutex);
    shared_->discoveryDelays[serviceUuid] = delayMs;
}

void SimBleCentralFactory::holdAdvertisements(const std::string& address, bool held) {
    std::lock_guard lock(shared_->mutex);
    if (held) {
        shared_->heldAdvertisements.insert(address);
    } else {
        shared_->heldAdvertisements.erase(address);
    }
}

// Adds up one central after another, so it is no single snapshot while other threads start or stop
// scans.
int SimBleCentralFactory::scanningCentrals() {
    int scanning = 0;
    for (const auto& state : shared_->liveCentrals()) {
        std::lock_guard lock(state->mutex);
        scanning += state->scanning ? 1 : 0;
    }
    return scanning;
}

int SimBleCentralFactory::linksTo(const std::string& address) {
    std::lock_guard lock(shared_->mutex);
    const auto found = shared_->links.find(address);
    // Can exceed 1: two centrals connected to the same headset count as two links.
    return found == shared_->links.end() ? 0 : found->second;
}

}  // namespace quenza::sim
