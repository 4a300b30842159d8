#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenza::sim {

enum class Model { KR28, Tolvar, Pexa };

// How the electrodes sit: a well-seated headset by default; the others only
// when a configuration asks for them.
enum class Contact {
    Good,  // EEG of a few tens of microvolts, Ref and DRL close; metric contact 4 to 5 of 5
    Poor,  // a movement artefact of hundreds of microvolts on every channel; contact 2 of 5
    None,  // electrodes off the skin: KR28 channels, Ref and DRL at the converter's rails; contact 0
};

struct Faults {
    double dropFrames = 0.0;     // fraction of frames not sent
    double corruptBytes = 0.0;   // fraction of streamed bytes changed
    std::set<std::uint8_t> silentCommands;  // command identifiers never answered
    int replyDelayMs = 0;
    int linkDropAfterMs = 0;     // 0 = never
    // The headset closes the channel that carries commands (KR28: its command
    // channel; Tolvar, Pexa: their one channel) this long after it opened, as
    // one whose pairing with the host was forgotten does; 0 = never.
    int commandChannelResetMs = 0;
    bool resetForWantOfKey = false;  // that close says the link was refused for want of a key
};

struct DeviceConfig {
    std::string address;  // "AA:BB:CC:DD:EE:FF"
    std::string name;
    Model model = Model::KR28;
    bool systemConnected = true;
    int battery = 80;
    std::string firmware = "2.1.0";
    int hosts = 1;
    std::string replay;   // file of raw bytes streamed instead of generated frames
    bool advertiseAddress = true;  // false: BLE manufacturer data without the address
    double speed = 1.0;   // 1 = the model's rate, 0 = unpaced
    Contact contact = Contact::Good;
    Faults faults;

    // Settings tests use; not part of the file format.
    bool serviceRecordCached = true;   // the SPP record is known before any SDP query
    bool sdpFails = false;
    std::uint8_t commandChannel = 1;   // KR28 command channel in its SPP record
    std::uint8_t serialChannel = 6;    // the one channel of a Tolvar or Pexa
    int openFailuresBeforeSuccess = 0; // channel opens that complete with an error first
    int immediateOpenErrors = 0;       // channel opens refused at once
    std::set<std::uint8_t> failingChannels;  // channels whose opens always complete with an error
    int openCompleteDelayMs = 5;
    int droppedLinks = 0;              // links that faults.linkDropAfterMs drops, the first ones; 0 = every link
    std::uint32_t seed = 1;            // noise and faults are reproducible
};

struct Config {
    std::vector<DeviceConfig> devices;
    // "granted", "denied", "restricted" or "not_determined".
    std::string authorization = "granted";
};

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the JSON description; throws ConfigError naming the first problem.
Config parseConfig(const std::string& json);
// One KR28, one Tolvar and one Pexa.
Config defaultConfig();
// QUENZA_SIM_CONFIG names the file; without it the default. A file that cannot
// be read or parsed gives no devices and a log line saying why.
Config configFromEnvironment();

std::string modelName(Model model);
// "good", "poor" or "none".
std::string contactName(Contact contact);
// The authorisation value of a status text (3 for "granted"); -1 for another text.
int authorizationValue(const std::string& text);

}  // namespace quenza::sim
