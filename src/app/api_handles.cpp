/*
 * Wraps the device library's two C objects, device API and logger, in owning classes and turns
 * their texts into C++ values. Arguments pass through `libraryText` before a call, and JSON goes
 * in as serialised text. Texts the library allocates are held by `LibraryText`, so they are freed
 * on a throw too. Device lists go through `parseDeviceList` and `deviceFrom`, which are strict,
 * while command results are read leniently. Each object has its own mutex, so a slow device call
 * does not hold up a log level call.
 */
#include "src/app/api_handles.hpp"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "src/app/text_conversion.hpp"

namespace quenza::app {
namespace {

// The order matches the fields of `Device`: `deviceFrom` uses the position here as the index into
// its texts, so both must change together.
constexpr const char* DEVICE_KEYS[] = {"id", "name", "status", "protocol", "connection_state", "os_status"};

// Frees a text the library allocated once it has been read.
struct LibraryText {
    // Starts null, so a call that fails without filling it leaves `free` nothing to do.
    char* text = nullptr;
    ~LibraryText() { std::free(text); }
};

// Accepts a record in two forms, an array of exactly six texts in field order or an object with
// the six keys. Further keys in an object are ignored. `index` counts from 0 and serves only the
// error text, as in "device 0: missing field `name`".
Device deviceFrom(const nlohmann::json& element, std::size_t index) {
    std::string fields[6];
    const std::string where = "device " + std::to_string(index) + ": ";
    if (element.is_array()) {
        if (element.size() != 6) throw std::runtime_error(where + "expected an array of 6 texts");
        for (std::size_t i = 0; i < 6; ++i) {
            if (!element[i].is_string()) throw std::runtime_error(where + "expected an array of 6 texts");
            fields[i] = element[i].get<std::string>();
        }
    } else if (element.is_object()) {
        for (std::size_t i = 0; i < 6; ++i) {
            const auto found = element.find(DEVICE_KEYS[i]);
            if (found == element.end()) throw std::runtime_error(where + "missing field `" + DEVICE_KEYS[i] + "`");
            if (!found->is_string()) throw std::runtime_error(where + "field `" + DEVICE_KEYS[i] + "` is not a text");
            fields[i] = found->get<std::string>();
        }
    } else {
        throw std::runtime_error(where + "expected a device record");
    }
    // Filled by position, so reordering the members of `Device` would silently swap values here.
    return {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
}

}  // namespace

// The page gets the six keys in this order, so an ordered object.
nlohmann::ordered_json toJson(const Device& device) {
    return {{"id", device.id},           {"name", device.name},
            {"status", device.status},   {"protocol", device.protocol},
            {"connection_state", device.connection_state}, {"os_status", device.os_status}};
}

std::vector<Device> parseDeviceList(const std::string& text) {
    // A key given twice in one record is an error, which the parser would
    // otherwise hide by keeping the last value.
    std::vector<std::set<std::string>> seenKeys;
    std::string duplicate;
    // The parser calls this as it reads. `seenKeys` works as a stack with one set per open object,
    // so the same key in two records, or in a nested object, is no duplicate. For
    // {"id":"a","id":"b"} the second insert fails and `duplicate` becomes "id".
    const nlohmann::json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) seenKeys.emplace_back();
        if (event == Event::object_end && !seenKeys.empty()) seenKeys.pop_back();
        if (event == Event::key && !seenKeys.empty() && !seenKeys.back().insert(value.get<std::string>()).second &&
            duplicate.empty()) {
            duplicate = value.get<std::string>();
        }
        // Returning false would make the parser drop the value, so the callback only observes.
        return true;
    };
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text, watch);
    } catch (const nlohmann::json::exception& error) {
        // The parser's exceptions do not derive from std::runtime_error, the type promised to
        // callers.
        throw std::runtime_error(error.what());
    }
    // Looked at after parsing, so a syntax error is reported ahead of a repeated key.
    if (!duplicate.empty()) throw std::runtime_error("duplicate field `" + duplicate + "`");
    if (!parsed.is_array()) throw std::runtime_error("expected an array of devices");
    std::vector<Device> devices;
    // One bad element throws and discards the whole list; no partial result is returned.
    for (std::size_t i = 0; i < parsed.size(); ++i) devices.push_back(deviceFrom(parsed[i], i));
    return devices;
}

std::string byteArrayJson(const std::vector<std::uint8_t>& bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text += ',';
        // A byte is promoted to int here, so 65 is written as "65" and not as the letter A. No
        // bytes at all give "[]".
        text += std::to_string(bytes[i]);
    }
    return text + "]";
}

// Takes over `api`, which the destructor deletes. `library` is kept by reference and must outlive
// the handle.
DeviceApiHandle::DeviceApiHandle(void* api, const DeviceLibrary& library) : api_(api), library_(library) {}

DeviceApiHandle::~DeviceApiHandle() { library_.deviceApiDelete(api_); }

// Failure of the call, a null text and unreadable JSON all give an empty list, so a caller can't
// tell them from having no devices. Only the JSON case is logged.
std::vector<Device> DeviceApiHandle::devices() {
    std::lock_guard lock(mutex_);
    LibraryText list;
    int length = 0;
    if (!library_.getDevices(api_, &list.text, &length) || list.text == nullptr) {
        return {};
    }
    // The length the library reports sets the end of the text, not a terminator. A length of zero
    // or less gives an empty text, which then fails to parse and ends in the empty list below.
    const std::string text = lossyUtf8(std::string_view(list.text, length > 0 ? static_cast<std::size_t>(length) : 0));
    try {
        return parseDeviceList(text);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Error parsing devices JSON: %s\n", error.what());
        return {};
    }
}

// Checks and serialisation come before the lock, so a refused text throws without reaching the
// library and other callers wait only for the call itself. The other operations follow the same
// order. A refusal by the library comes back as false, not as an exception.
bool DeviceApiHandle::connect(const std::string& deviceId, const nlohmann::json& options) {
    const std::string& id = libraryText(deviceId);
    const std::string optionsJson = options.dump();
    std::lock_guard lock(mutex_);
    return library_.connect(api_, id.c_str(), optionsJson.c_str());
}

bool DeviceApiHandle::disconnect(const std::string& deviceId) {
    const std::string& id = libraryText(deviceId);
    std::lock_guard lock(mutex_);
    return library_.disconnect(api_, id.c_str());
}

bool DeviceApiHandle::start_recording(const std::string& deviceId, const std::string& path,
                                      const std::string& sessionName) {
    const std::string& id = libraryText(deviceId);
    const std::string& folder = libraryText(path);
    const std::string& session = libraryText(sessionName);
    std::lock_guard lock(mutex_);
    return library_.startRecording(api_, id.c_str(), folder.c_str(), session.c_str());
}

bool DeviceApiHandle::stop_recording(const std::string& deviceId) {
    const std::string& id = libraryText(deviceId);
    std::lock_guard lock(mutex_);
    return library_.stopRecording(api_, id.c_str());
}

bool DeviceApiHandle::set_protocol(const std::string& deviceId, const std::string& protocol) {
    const std::string& id = libraryText(deviceId);
    const std::string& name = libraryText(protocol);
    std::lock_guard lock(mutex_);
    return library_.setProtocol(api_, id.c_str(), name.c_str());
}

void DeviceApiHandle::set_module_directory(const std::string& directory) {
    const std::string& folder = libraryText(directory);
    std::lock_guard lock(mutex_);
    if (!library_.setModuleDirectory(api_, folder.c_str())) throw std::runtime_error("Failed to set module directory");
}

std::vector<std::uint8_t> DeviceApiHandle::run_command(const std::optional<std::string>& deviceId,
                                                       const std::string& command,
                                                       const std::vector<std::uint8_t>& args) {
    // Null tells the library that no device was named, which differs from a device id that is an
    // empty text.
    const char* id = deviceId ? libraryText(*deviceId).c_str() : nullptr;
    const std::string& name = libraryText(command);
    const std::string argsJson = byteArrayJson(args);
    LibraryText result;
    bool ok = false;
    {
        // The lock covers just the call; `result` belongs to this thread, so it can be read after
        // the lock is gone.
        std::lock_guard lock(mutex_);
        ok = library_.runCommand(api_, id, name.c_str(), argsJson.c_str(), &result.text);
    }
    if (!ok || result.text == nullptr) throw std::runtime_error("Failed to run command");
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception. That is not an array, so the caller gets no bytes.
    const nlohmann::json values = nlohmann::json::parse(lossyUtf8(result.text), nullptr, false);
    std::vector<std::uint8_t> bytes;
    if (!values.is_array()) return bytes;
    for (const nlohmann::json& value : values) {
        // Elements that are not whole numbers from 0 to 255 are skipped, not refused: [1,256,-3,7]
        // gives the bytes 1 and 7.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 255) {
            bytes.push_back(static_cast<std::uint8_t>(value.get<std::uint64_t>()));
        }
    }
    return bytes;
}

LoggerApiHandle::LoggerApiHandle(void* api, const DeviceLibrary& library) : api_(api), library_(library) {}

LoggerApiHandle::~LoggerApiHandle() { library_.loggerApiDelete(api_); }

std::shared_ptr<LoggerApiHandle> LoggerApiHandle::new_with_info(const std::string& version, const std::string& platform,
                                                                const std::string& releaseType,
                                                                const DeviceLibrary& library) {
    // All three texts are checked before the library is called, so a throw here leaves no logger
    // object to delete.
    const std::string& v = libraryText(version);
    const std::string& p = libraryText(platform);
    const std::string& r = libraryText(releaseType);
    return std::make_shared<LoggerApiHandle>(library.loggerApiNewWithInfo(v.c_str(), p.c_str(), r.c_str()), library);
}

std::string LoggerApiHandle::get_log_level() {
    LibraryText level;
    bool ok = false;
    {
        std::lock_guard lock(mutex_);
        ok = library_.getLogLevel(api_, &level.text);
    }
    if (!ok || level.text == nullptr) throw std::runtime_error("Failed to get log level");
    const std::string text = level.text;
    // Unlike the device list, a level that is not valid UTF-8 is refused and not repaired.
    if (const auto fault = utf8Fault(text)) throw std::runtime_error(*fault);
    return text;
}

void LoggerApiHandle::set_log_level(const std::string& level) {
    const std::string& name = libraryText(level);
    std::lock_guard lock(mutex_);
    if (!library_.setLogLevel(api_, name.c_str())) throw std::runtime_error("Failed to set log level");
}

}  // namespace quenza::app
