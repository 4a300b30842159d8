/*
 * Plays the headset's end of a BLE link: the host's commands enter through commandWritten, and
 * everything goes out as notifications through send_. A start command gives the session a fresh
 * number and arms a one-second timer; each tick sends a contact frame and the focus chunks, then
 * arms its successor. A tick whose number no longer matches session_ ends its chain, so stop,
 * restart and link loss need no timer to be cancelled.
 */
#include "device/bluetooth/platform/sim/sim_kr28_ble.hpp"

#include <bit>
#include <cmath>
#include <ctime>

#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/base/headset_commands.hpp"

namespace quenza::sim {
namespace {

using std::chrono::milliseconds;

constexpr int SESSION_TICK_MS = 1000;
constexpr std::size_t FOCUS_RECORD_LENGTH = 128;
constexpr std::size_t FOCUS_CHUNK_PAYLOAD = 16;
constexpr std::uint8_t ACK = 0xF1;

// Steps three characters at a time, two hex digits and a separator: "00:1A" gives 00 at position 0
// and 1A at position 3. std::stoul throws if a pair does not begin with a number.
Bytes addressOctets(const std::string& address) {
    Bytes octets;
    for (std::size_t at = 0; at + 1 < address.size(); at += 3) {
        octets.push_back(static_cast<std::uint8_t>(std::stoul(address.substr(at, 2), nullptr, 16)));
    }
    return octets;
}

// One second's focus record (the focus value a float at offset 120), cut into notification chunks.
std::vector<Bytes> focusChunks(std::uint64_t second) {
    Bytes record(FOCUS_RECORD_LENGTH, 0);
    for (std::size_t i = 0; i < 120; ++i) {
        record[i] = static_cast<std::uint8_t>(i + second);
    }
    // Swings between 0.2 and 0.8 over about 31 seconds, starting from 0.5 at second 0.
    const float focus = 0.5f + 0.3f * static_cast<float>(std::sin(static_cast<double>(second) / 5.0));
    const auto bits = std::bit_cast<std::uint32_t>(focus);
    // Low byte first: 0.5f has the bits 0x3F000000 and is stored as 00 00 00 3F.
    for (int i = 0; i < 4; ++i) {
        record[120 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    std::vector<Bytes> chunks;
    // 128 / 16 gives chunks 0 to 7, each with a 9-byte header and 16 record bytes. The record
    // length must stay a multiple of the payload, because the insert below copies a full 16 bytes
    // each time.
    for (std::size_t index = 0; index * FOCUS_CHUNK_PAYLOAD < FOCUS_RECORD_LENGTH; ++index) {
        Bytes chunk{0x09, 0x9A, 0x03, 0x84, 0xAA, 0xFC, static_cast<std::uint8_t>(FOCUS_CHUNK_PAYLOAD),
                    static_cast<std::uint8_t>(index & 0xFF), static_cast<std::uint8_t>(index >> 8)};
        const auto from = record.begin() + static_cast<std::ptrdiff_t>(index * FOCUS_CHUNK_PAYLOAD);
        chunk.insert(chunk.end(), from, from + static_cast<std::ptrdiff_t>(FOCUS_CHUNK_PAYLOAD));
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

}  // namespace

// Depends only on its arguments, so a test can compute the levels it should see. For Good, seconds
// 0 to 5 give 5,5,4,5,5,4 on the left and 4,5,4,5,4,5 on the right.
std::pair<std::uint8_t, std::uint8_t> kr28ContactLevels(Contact contact, std::uint64_t second) {
    switch (contact) {
        case Contact::Good:
            // A seated headset wavers between good and excellent.
            return {static_cast<std::uint8_t>(second % 3 == 2 ? 4 : 5), static_cast<std::uint8_t>(4 + second % 2)};
        case Contact::Poor:
            return {2, 2};
        case Contact::None:
            return {0, 0};
    }
    return {0, 0};
}

std::vector<BleServiceInfo> kr28BleServices() {
    return {
        {KR28_BLE_SERVICE_UUID,
         {{KR28_BLE_WRITE_CHAR_UUID, static_cast<std::uint8_t>(BLE_PROPERTY_WRITE | BLE_PROPERTY_WRITE_WITHOUT_RESPONSE)},
          {KR28_BLE_NOTIFY_CHAR_UUID, BLE_PROPERTY_NOTIFY}}},
        {KR28_EEG_SERVICE_UUID, {{KR28_BLE_EEG_DATA_CHARACTERISTIC_UUID, BLE_PROPERTY_NOTIFY | BLE_PROPERTY_READ}}},
    };
}

Bytes kr28ManufacturerData(const DeviceConfig& headset) {
    Bytes data{0x9A, 0x09};
    const Bytes octets = headset.advertiseAddress ? addressOctets(headset.address) : Bytes(6, 0x00);
    data.insert(data.end(), octets.begin(), octets.end());
    return data;
}

// The constructor is private, and the timers rely on weak_from_this, which works only for an
// object owned by a shared_ptr.
std::shared_ptr<Kr28BleHeadset> Kr28BleHeadset::create(DeviceConfig headset, SerialQueue& timers, Send send) {
    return std::shared_ptr<Kr28BleHeadset>(new Kr28BleHeadset(std::move(headset), timers, std::move(send)));
}

Kr28BleHeadset::Kr28BleHeadset(DeviceConfig headset, SerialQueue& timers, Send send)
    : headset_(std::move(headset)), timers_(timers), send_(std::move(send)) {}

void Kr28BleHeadset::tick(std::uint64_t session, std::uint64_t second) {
    {
        std::lock_guard lock(mutex_);
        // An empty session_ also compares unequal. The lock ends before sending, so a stop that
        // lands after this check takes effect from the next tick.
        if (session_ != session) {
            return;
        }
    }
    const auto [left, right] = kr28ContactLevels(headset_.contact, second);
    send_(KR28_BLE_NOTIFY_CHAR_UUID, {0x09, 0x9A, 0x03, 0xE1, left, right}, 0);
    for (auto& chunk : focusChunks(second)) {
        send_(KR28_BLE_EEG_DATA_CHARACTERISTIC_UUID, std::move(chunk), 0);
    }
    // The weak pointer keeps a pending timer from prolonging the headset's life.
    timers_.after(milliseconds(SESSION_TICK_MS), [weak = weak_from_this(), session, second] {
        if (auto self = weak.lock()) {
            self->tick(session, second + 1);
        }
    });
}

// A command is 09 9A 03 <id> ...; the reply repeats the id and acknowledges it.
void Kr28BleHeadset::commandWritten(const Bytes& command) {
    if (command.size() < 4 || command[0] != 0x09 || command[1] != 0x9A || command[2] != 0x03) {
        return;
    }
    const std::uint8_t identifier = command[3];
    // Returns before the switch, so a silenced command has no effect either: a silenced start
    // begins no session.
    if (headset_.faults.silentCommands.count(identifier) != 0) {
        return;
    }
    const int delayMs = headset_.faults.replyDelayMs;
    Bytes reply{0x09, 0x9A, 0x03, identifier, ACK};
    bool calibrationStatus = false;
    {
        std::lock_guard lock(mutex_);
        switch (identifier) {
            case 0x35: {  // start session
                // Starting again while a session runs replaces its number, and the older chain
                // stops at its next tick.
                const std::uint64_t session = ++sessions_;
                session_ = session;
                storedSession_ = true;
                timers_.after(milliseconds(SESSION_TICK_MS), [weak = weak_from_this(), session] {
                    if (auto self = weak.lock()) {
                        self->tick(session, 0);
                    }
                });
                break;
            }
            case 0x36:  // stop session
                session_.reset();
                break;
            case 0x32: {  // get clock: seconds and zone offset
                // Taken from the system clock, low byte first; the two zero bytes after it are a
                // zone offset of zero.
                const auto seconds = static_cast<std::uint32_t>(std::time(nullptr));
                for (int i = 0; i < 4; ++i) {
                    reply.push_back(static_cast<std::uint8_t>(seconds >> (8 * i)));
                }
                reply.push_back(0);
                reply.push_back(0);
                break;
            }
            case 0x3C:  // last session: stored flag and a two-byte id
                reply.push_back(storedSession_ ? 1 : 0);
                reply.push_back(0x01);
                reply.push_back(0x00);
                break;
            case 0x3E:  // delete session
                storedSession_ = false;
                break;
            case 0x7C:  // calibration, followed by its status
                calibrationStatus = true;
                break;
            // Acknowledged only; the clock reply above does not depend on it.
            case 0x31:  // update clock
                break;
            default:
                return;
        }
    }
    send_(KR28_BLE_NOTIFY_CHAR_UUID, std::move(reply), delayMs);
    if (calibrationStatus) {
        send_(KR28_BLE_NOTIFY_CHAR_UUID, {0x09, 0x9A, 0x03, 0x93, 0x01}, delayMs);
    }
}

void Kr28BleHeadset::linkDown() {
    std::lock_guard lock(mutex_);
    // sessions_ keeps counting, so a tick left over from before the drop cannot match a later
    // session.
    session_.reset();
}

}  // namespace quenza::sim
