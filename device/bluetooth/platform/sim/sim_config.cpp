/*
 * Turns a JSON description of simulated headsets into a checked Config. configFromEnvironment
 * picks the text, either a file or the built-in set, and both go through parseConfig, which hands
 * each array element to parseDevice. Keys are read through small typed helpers that return a
 * fallback for an absent key and throw ConfigError, with the place in the document, for a wrong
 * type or range. Keys that no helper asks for are ignored. For a configured file,
 * configFromEnvironment turns a ConfigError into an empty Config plus a message, so a bad file
 * yields no devices instead of an exception.
 */
#include "device/bluetooth/platform/sim/sim_config.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "device/logging/log.hpp"

namespace quenza::sim {
namespace {

using nlohmann::json;

// Gives a pointer into the object, valid only as long as the document lives, or nullptr for an
// absent key. A key present with the value null is not absent: it reaches the caller's type check
// and is refused.
const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The noreturn mark is what lets parseModel and parseContact end in a call to this without a
// return statement.
[[noreturn]] void fail(const std::string& where, const std::string& what) { throw ConfigError(where + ": " + what); }

// With required set, the fallback is never used. An empty string that is present counts as a
// value, so "name": "" gives an empty name and not the fallback.
std::string text(const json& object, const char* key, const std::string& where, std::string fallback, bool required) {
    const json* value = member(object, key);
    if (value == nullptr) {
        if (required) {
            fail(where, std::string("missing \"") + key + "\"");
        }
        return fallback;
    }
    if (!value->is_string()) {
        fail(where, std::string("\"") + key + "\" must be a text");
    }
    return value->get<std::string>();
}

// Both bounds are inclusive and integers are accepted as well as fractions. The fallback is
// returned without a range check, so callers must pass one that lies in range.
double number(const json& object, const char* key, const std::string& where, double fallback, double low,
              double high) {
    const json* value = member(object, key);
    if (value == nullptr) {
        return fallback;
    }
    if (!value->is_number()) {
        fail(where, std::string("\"") + key + "\" must be a number");
    }
    const double result = value->get<double>();
    // Written as a negated "inside" test because every comparison with NaN is false, so a NaN
    // would be refused too.
    if (!(result >= low && result <= high)) {
        std::ostringstream range;
        range << "\"" << key << "\" must be between " << low << " and " << high;
        fail(where, range.str());
    }
    return result;
}

bool flag(const json& object, const char* key, const std::string& where, bool fallback) {
    const json* value = member(object, key);
    if (value == nullptr) {
        return fallback;
    }
    if (!value->is_boolean()) {
        fail(where, std::string("\"") + key + "\" must be true or false");
    }
    return value->get<bool>();
}

std::uint8_t commandIdentifier(const json& value, const std::string& where) {
    // At most two digits after the optional prefix, so the conversion below cannot fail and its
    // result fits one byte: "14" gives 0x14, which is 20, and "0x05" gives 5. A bare JSON number
    // is refused, since its base would be unclear.
    static const std::regex hex("^(0[xX])?[0-9A-Fa-f]{1,2}$");
    if (!value.is_string() || !std::regex_match(value.get<std::string>(), hex)) {
        fail(where, "\"silentCommands\" holds hexadecimal texts such as \"14\" or \"0x05\"");
    }
    return static_cast<std::uint8_t>(std::stoul(value.get<std::string>(), nullptr, 16));
}

Model parseModel(const std::string& name, const std::string& where) {
    if (name == "KR28") {
        return Model::KR28;
    }
    if (name == "Tolvar") {
        return Model::Tolvar;
    }
    if (name == "Pexa") {
        return Model::Pexa;
    }
    fail(where, "\"model\" must be \"KR28\", \"Tolvar\" or \"Pexa\", not \"" + name + "\"");
}

Contact parseContact(const std::string& name, const std::string& where) {
    // Compares with contactName's own output, so the accepted spellings and the printed ones
    // cannot drift apart. A new Contact value has to be added to this list as well as to
    // contactName and the message below.
    for (const Contact contact : {Contact::Good, Contact::Poor, Contact::None}) {
        if (name == contactName(contact)) {
            return contact;
        }
    }
    fail(where, "\"contact\" must be \"good\", \"poor\" or \"none\", not \"" + name + "\"");
}

// Every key is optional and its fallback means "no fault", so an empty object behaves like an
// absent one. Problems are reported under the device's place, not under a place of their own.
Faults parseFaults(const json& object, const std::string& where) {
    Faults faults;
    if (!object.is_object()) {
        fail(where, "\"faults\" must be an object");
    }
    faults.dropFrames = number(object, "dropFrames", where, 0.0, 0.0, 1.0);
    faults.corruptBytes = number(object, "corruptBytes", where, 0.0, 0.0, 1.0);
    // The casts cut fractions off, so 2.9 becomes 2. The upper limits, ten minutes here and a day
    // for the link drop, keep the values well inside an int.
    faults.replyDelayMs = static_cast<int>(number(object, "replyDelayMs", where, 0, 0, 600000));
    faults.linkDropAfterMs = static_cast<int>(number(object, "linkDropAfterMs", where, 0, 0, 86400000));
    faults.commandChannelResetMs = static_cast<int>(number(object, "commandChannelResetMs", where, 0, 0, 600000));
    faults.resetForWantOfKey = flag(object, "resetForWantOfKey", where, false);
    if (const json* silent = member(object, "silentCommands")) {
        if (!silent->is_array()) {
            fail(where, "\"silentCommands\" must be an array");
        }
        for (const auto& entry : *silent) {
            // The set holds numbers, so "5" and "0x05" end up as one entry.
            faults.silentCommands.insert(commandIdentifier(entry, where));
        }
    }
    return faults;
}

// Fields are read in a fixed order and the first problem throws, so a device with several mistakes
// reports only one at a time. The settings that the file format leaves out keep their defaults
// from DeviceConfig, except the seed, which is computed at the end.
DeviceConfig parseDevice(const json& object, std::size_t index) {
    const std::string where = "devices[" + std::to_string(index) + "]";
    if (!object.is_object()) {
        fail(where, "must be an object");
    }
    static const std::regex address("^[0-9A-F]{2}(:[0-9A-F]{2}){5}$");
    DeviceConfig device;
    device.address = text(object, "address", where, "", true);
    // Only one spelling of an address is allowed, which lets parseConfig find duplicates by
    // comparing plain text.
    if (!std::regex_match(device.address, address)) {
        fail(where, "\"address\" must be upper-case \"AA:BB:CC:DD:EE:FF\", not \"" + device.address + "\"");
    }
    // The model has to be known before the name is read, because the fallback name is the model's.
    device.model = parseModel(text(object, "model", where, "", true), where);
    device.name = text(object, "name", where, modelName(device.model), false);
    device.systemConnected = flag(object, "systemConnected", where, true);
    device.battery = static_cast<int>(number(object, "battery", where, 80, 0, 100));
    device.firmware = text(object, "firmware", where, "2.1.0", false);
    device.hosts = static_cast<int>(number(object, "hosts", where, 1, 0, 255));
    device.replay = text(object, "replay", where, "", false);
    device.advertiseAddress = flag(object, "advertiseAddress", where, true);
    device.speed = number(object, "speed", where, 1.0, 0.0, 1000.0);
    device.contact = parseContact(text(object, "contact", where, contactName(Contact::Good), false), where);
    if (const json* faults = member(object, "faults")) {
        device.faults = parseFaults(*faults, where);
    }
    // An FNV-1a hash of the address text, wrapping modulo 2^32. The same address gives the same
    // noise and faults in each run, while headsets with different addresses normally get different
    // ones.
    std::uint32_t seed = 2166136261u;
    for (const char c : device.address) {
        seed = (seed ^ static_cast<std::uint8_t>(c)) * 16777619u;
    }
    device.seed = seed;
    return device;
}

}  // namespace

// These texts are also what parseModel accepts and the default device name. The return after the
// switch serves only a value outside the enum.
std::string modelName(Model model) {
    switch (model) {
        case Model::KR28:
            return "KR28";
        case Model::Tolvar:
            return "Tolvar";
        case Model::Pexa:
            return "Pexa";
    }
    return "KR28";
}

std::string contactName(Contact contact) {
    switch (contact) {
        case Contact::Good:
            return "good";
        case Contact::Poor:
            return "poor";
        case Contact::None:
            return "none";
    }
    return "good";
}

int authorizationValue(const std::string& text) {
    // The position in this array is the returned value, so "denied" gives 2. Reordering the names
    // changes the result for callers.
    static const char* const names[] = {"not_determined", "restricted", "denied", "granted"};
    for (int value = 0; value < 4; ++value) {
        if (text == names[value]) {
            return value;
        }
    }
    return -1;
}

Config parseConfig(const std::string& jsonText) {
    json document;
    try {
        // The last two arguments ask for exceptions on bad input and for comments to be treated as
        // errors.
        document = json::parse(jsonText, nullptr, true, false);
    } catch (const json::exception& error) {
        throw ConfigError(std::string("not JSON: ") + error.what());
    }
    if (!document.is_object()) {
        throw ConfigError("the top level must be an object");
    }
    Config config;
    config.authorization = text(document, "authorization", "configuration", "granted", false);
    if (authorizationValue(config.authorization) < 0) {
        fail("configuration",
             "\"authorization\" must be \"granted\", \"denied\", \"restricted\" or \"not_determined\"");
    }
    const json* devices = member(document, "devices");
    // The key is mandatory, but an empty array is accepted and gives a configuration without
    // devices.
    if (devices == nullptr || !devices->is_array()) {
        fail("configuration", "\"devices\" must be an array");
    }
    std::set<std::string> seen;
    for (std::size_t i = 0; i < devices->size(); ++i) {
        DeviceConfig device = parseDevice((*devices)[i], i);
        // insert reports false when the address is already in the set. The later entry is the one
        // named: the same address at positions 0 and 2 is reported for devices[2].
        if (!seen.insert(device.address).second) {
            fail("devices[" + std::to_string(i) + "]", "address " + device.address + " is listed twice");
        }
        config.devices.push_back(std::move(device));
    }
    return config;
}

// Goes through the same parser as a file, so unlisted fields get the same defaults, such as
// battery 80. The text must stay valid, because configFromEnvironment calls this outside its try
// block and a ConfigError would reach its caller.
Config defaultConfig() {
    // Named so every list, stream and file name shows they are not real headsets.
    return parseConfig(R"json({"devices": [
        {"address": "00:1A:7D:DA:71:01", "name": "KR28-7101 (simulated)", "model": "KR28", "systemConnected": true},
        {"address": "00:1A:7D:DA:72:02", "name": "Tolvar-7202 (simulated)", "model": "Tolvar", "systemConnected": true},
        {"address": "00:1A:7D:DA:73:03", "name": "Pexa-7303 (simulated)", "model": "Pexa", "systemConnected": false}
    ]})json");
}

namespace {

// A file that gives no headsets says why in the log and on standard error,
// where the backend's line stands: the device list alone would only be empty.
Config noHeadsets(const std::string& path, const std::string& why) {
    const std::string line = "Simulated headsets: " + path + ": " + why + "; no simulated headsets";
    log::infoWhenInstalled(line);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return Config{};
}

}  // namespace

Config configFromEnvironment() {
    const char* path = std::getenv("QUENZA_SIM_CONFIG");
    // A variable set to an empty text counts as unset.
    if (path == nullptr || *path == '\0') {
        log::infoWhenInstalled("Simulated headsets: built-in set of one KR28, one Tolvar and one Pexa");
        return defaultConfig();
    }
    // Cleared first because a stream that fails to open need not set errno. An old value would
    // otherwise be reported as the cause; a zero afterwards is reported as EIO.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return noHeadsets(path, std::string("cannot read the file (") + std::strerror(errno != 0 ? errno : EIO) + ")");
    }
    std::ostringstream contents;
    // An empty file leaves the text empty, which the parser refuses as not JSON, so it ends in
    // noHeadsets too.
    contents << file.rdbuf();
    try {
        Config config = parseConfig(contents.str());
        log::infoWhenInstalled(std::string("Simulated headsets: ") + std::to_string(config.devices.size()) + " from " + path);
        return config;
    } catch (const ConfigError& error) {
        return noHeadsets(path, error.what());
    }
}

}  // namespace quenza::sim
