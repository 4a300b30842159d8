/*
 * Gives access to one process-wide DeviceApiImpl through functions that take plain pointers, keep
 * exceptions inside and report failure as false or null. device_api_new makes the object and hands
 * out its address; device operations that take this handle compare it with the current object
 * first, so they are refused before the object exists and after device_api_delete. The BLE
 * functions take no handle and reach a device's listener through the connection registry. The
 * mutex here guards the pointer and not the work done through it, so callers have to run the
 * operations one at a time.
 */
#include "device/device_api/device_api_entry_points.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <stdexcept>

#include "device/bluetooth/platform/backend.hpp"
#include "device/bluetooth/rfcomm_bridge.hpp"
#include "device/connection/connection.hpp"
#include "device/engine/connection_registry.hpp"
#include "device/device_api/device_api.hpp"
#include "device/engine/event_bus.hpp"
#include "device/base/http_client.hpp"
#include "device/engine/listener.hpp"
#include "device/logging/log.hpp"

namespace {

using quenza::DeviceApiImpl;

// The one device API object; the handle handed out is this pointer, and
// calls with any other handle are refused.
std::mutex apiMutex;
// Owned here: device_api_new creates it, device_api_delete frees it, and it is null in between.
// Read and write it only under apiMutex.
DeviceApiImpl* g_device_api = nullptr;

// Null means refused. The lock ends with the return, so device_api_delete must not run while
// another call still uses the object it got here.
DeviceApiImpl* api(void* handle) {
    std::lock_guard lock(apiMutex);
    return handle != nullptr && handle == g_device_api ? g_device_api : nullptr;
}

// The buffer comes from malloc and passes to the caller, who has to release it with free. The
// extra byte holds the terminator: "[]" takes three bytes.
bool copyOut(const std::string& text, char** place) {
    char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
    if (buffer == nullptr) {
        *place = nullptr;
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *place = buffer;
    return true;
}

// A null `error` stands for something thrown that is no std::exception; the line then ends after
// the colon.
void logFailure(const char* function, const std::exception* error) {
    quenza::log::info(std::string(function) + " exception: " + (error != nullptr ? error->what() : ""));
}

// Runs an entry point's body; no exception leaves the library.
template <typename Body>
bool guarded(const char* function, Body body) {
    // Both handlers go on to the final return, so to the caller an exception looks the same as a
    // refusal and only the log tells them apart.
    try {
        return body();
    } catch (const std::exception& error) {
        logFailure(function, &error);
    } catch (...) {
        logFailure(function, nullptr);
    }
    return false;
}

// The registry lock covers just the lookup. The shared pointer keeps the listener alive
// afterwards, so a slow BLE call neither blocks the registry nor loses its listener when the
// record is erased. `deviceId` must not be null; the callers check it.
std::shared_ptr<quenza::Listener> listenerOf(const char* deviceId) {
    std::shared_lock lock(quenza::connectionsMutex);
    const auto found = quenza::connections.find(deviceId);
    return found == quenza::connections.end() ? nullptr : found->second.getListener();
}

// At exit every connection is stopped and joined while the singletons it
// uses still exist: they are made before this handler is registered, so
// they are destroyed after it runs. Whatever is first used later (the
// logger's and the notifications' tables, the protocols' tables, liblsl,
// the BLE clients) is never destroyed.
void registerExitHandler() {
    static std::once_flag once;
    // If making one of the singletons throws, the flag stays unset and the next device_api_new
    // tries again. After a success, a later delete and new do not register a second handler.
    std::call_once(once, [] {
        quenza::EventBus::getInstance();
        quenza::HttpClient::getInstance();
        quenza::bluetoothBackend();
        quenza::RfcommBridge::clientInstance();
        std::atexit([] { quenza::stopAllConnections(); });
    });
}

// One element of a characteristic's bytes text: the element as a 32-bit
// signed integer (a fraction dropped, true and false as 1 and 0), its low 8
// bits taken. A value no such integer holds is refused rather than cut down
// to its low bits, which would write a byte nobody asked for.
std::uint8_t characteristicByte(const nlohmann::json& element) {
    // Only builds the exception; each branch throws it itself.
    const auto outOfRange = [&] { return std::out_of_range("byte value out of range: " + element.dump()); };
    std::int32_t number = 0;
    if (element.is_boolean()) {
        number = element.get<bool>() ? 1 : 0;
    } else if (element.is_number_unsigned()) {
        // This branch has to come before the signed one, because is_number_integer is true for
        // unsigned values too, and one above the 64-bit signed range would turn negative there.
        const auto value = element.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT32_MAX)) {
            throw outOfRange();
        }
        number = static_cast<std::int32_t>(value);
    } else if (element.is_number_integer()) {
        const auto value = element.get<std::int64_t>();
        if (value < INT32_MIN || value > INT32_MAX) {
            throw outOfRange();
        }
        number = static_cast<std::int32_t>(value);
    } else if (element.is_number_float()) {
        const double value = element.get<double>();
        // The limits lie one beyond the integer range because the cast drops the fraction:
        // 2147483647.5 still becomes 2147483647. The test is written as a negation so that a NaN
        // is refused as well; casting a value outside the range would be undefined.
        if (!(value > -2147483649.0 && value < 2147483648.0)) {
            throw outOfRange();
        }
        number = static_cast<std::int32_t>(value);
    } else {
        // Strings, null, arrays and objects end up here.
        throw std::invalid_argument("element is not a number: " + element.dump());
    }
    // Going through unsigned makes the low bits of a negative number well defined: -1 gives 255,
    // 300 gives 44 and 256 gives 0.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(number) & 0xFF);
}

}  // namespace

// Later calls return the same handle and are not counted, so a single device_api_delete ends it
// for all holders. Null means that the creation failed.
void* device_api_new() {
    try {
        // Held during the construction too, so that two first calls at once make one object
        // between them.
        std::lock_guard lock(apiMutex);
        if (g_device_api == nullptr) {
            registerExitHandler();
            // If the constructor throws, the pointer stays null and the next call starts afresh.
            g_device_api = new DeviceApiImpl();
        }
        return g_device_api;
    } catch (const std::exception& error) {
        logFailure("device_api_new", &error);
    } catch (...) {
        logFailure("device_api_new", nullptr);
    }
    return nullptr;
}

// The handle is not looked at: whatever object exists is deleted, and with none the call does
// nothing.
void device_api_delete(void* /*handle*/) {
    try {
        DeviceApiImpl* object = nullptr;
        {
            std::lock_guard lock(apiMutex);
            object = g_device_api;
            g_device_api = nullptr;
        }
        // Runs after the lock is released and the pointer cleared, so calls that arrive during a
        // long destruction are refused at once and do not wait.
        delete object;
    } catch (...) {
    }
}

// On success `text` belongs to the caller, and `length` counts its bytes without the terminator.
bool device_api_get_devices(void* handle, char** text, int* length) {
    if (text == nullptr || length == nullptr) {
        return false;
    }
    // A refused handle leaves the caller's places as they were; a failure
    // after that leaves null and 0 in them.
    bool accepted = false;
    try {
        DeviceApiImpl* object = api(handle);
        if (object == nullptr) {
            return false;
        }
        accepted = true;
        // Made an array from the start so that having no devices gives "[]" and not "null".
        nlohmann::json list = nlohmann::json::array();
        for (const auto& device : object->get_devices()) {
            list.push_back({{"connection_state", device.connection_state},
                            {"id", device.id},
                            {"name", device.name},
                            {"os_status", device.os_status},
                            {"protocol", device.protocol},
                            {"status", device.status}});
        }
        // A device name may hold bytes that are not valid UTF-8, on which dump would throw by
        // default; they are replaced so that one odd name does not cost the whole list.
        const std::string json = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (copyOut(json, text)) {
            *length = static_cast<int>(json.size());
            return true;
        }
    } catch (const std::exception& error) {
        logFailure("device_api_get_devices", &error);
    } catch (...) {
        logFailure("device_api_get_devices", nullptr);
    }
    if (accepted) {
        *text = nullptr;
        *length = 0;
    }
    return false;
}

bool device_api_connect(void* handle, const char* device_id, const char* options_json) {
    return guarded("device_api_connect", [&] {
        DeviceApiImpl* object = api(handle);
        if (object == nullptr || device_id == nullptr || options_json == nullptr) {
            return false;
        }
        // Options that cannot be parsed end the call here, before the engine is asked to connect.
        const auto options = quenza::parseConnectionOptions(options_json);
        return options && object->connect(device_id, *options);
    });
}

bool device_api_disconnect(void* handle, const char* device_id) {
    return guarded("device_api_disconnect", [&] {
        DeviceApiImpl* object = api(handle);
        // The checks run from left to right, so the engine is not called with a refused handle or
        // a null id. False covers these cases and the engine's own refusal alike.
        return object != nullptr && device_id != nullptr && object->disconnect(device_id);
    });
}

bool device_api_start_recording(void* handle, const char* device_id, const char* directory,
                                const char* session_name) {
    return guarded("device_api_start_recording", [&] {
        DeviceApiImpl* object = api(handle);
        // Only null is refused here; empty texts go on to the engine.
        return object != nullptr && device_id != nullptr && directory != nullptr && session_name != nullptr &&
               object->start_recording(device_id, directory, session_name);
    });
}

bool device_api_stop_recording(void* handle, const char* device_id) {
    return guarded("device_api_stop_recording", [&] {
        DeviceApiImpl* object = api(handle);
        return object != nullptr && device_id != nullptr && object->stop_recording(device_id);
    });
}

bool device_api_set_module_directory(void* handle, const char* directory) {
    return guarded("device_api_set_module_directory", [&] {
        DeviceApiImpl* object = api(handle);
        // The engine takes a std::string, which must not be built from null, so the check has to
        // stand before the call.
        return object != nullptr && directory != nullptr && object->set_module_directory(directory);
    });
}

bool device_api_run_command(void* handle, const char* device_id, const char* command, const char* /*args_json*/,
                            char** result) {
    if (result == nullptr) {
        return false;
    }
    // As in device_api_get_devices: nothing is written after a refusal.
    bool accepted = false;
    try {
        DeviceApiImpl* object = api(handle);
        if (object == nullptr || command == nullptr) {
            return false;
        }
        accepted = true;
        // A null device id is passed on as an empty one, unlike in the other calls, where it is
        // refused.
        const quenza::Bytes bytes = object->run_command(device_id == nullptr ? "" : device_id, command, {});
        std::string text = "[";
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The reply becomes a JSON array of decimal numbers: the bytes 1 and 255 give
            // "[1,255]". An empty reply gives "[]" and still counts as success.
            text += (i == 0 ? "" : ",") + std::to_string(bytes[i]);
        }
        text += "]";
        return copyOut(text, result);
    } catch (const std::exception& error) {
        logFailure("device_api_run_command", &error);
    } catch (...) {
        logFailure("device_api_run_command", nullptr);
    }
    if (accepted) {
        *result = nullptr;
    }
    return false;
}

bool device_api_set_protocol(void* handle, const char* device_id, const char* protocol) {
    return guarded("device_api_set_protocol", [&] {
        DeviceApiImpl* object = api(handle);
        return object != nullptr && device_id != nullptr && protocol != nullptr &&
               object->set_protocol(device_id, protocol);
    });
}

// The text sits in a static buffer that the caller must not free and that the next call
// overwrites, so it has to be copied before then. Nothing locks the buffer, so calls must not
// overlap. The result is not null, even on failure.
const char* device_api_get_ble_characteristics(const char* device_id) {
    static std::string result_buf;
    try {
        const auto listener = device_id == nullptr ? nullptr : listenerOf(device_id);
        result_buf = listener ? listener->getDiscoveredCharacteristics() : "[]";
    } catch (const std::exception& error) {
        logFailure("device_api_get_ble_characteristics", &error);
        // Replaces whatever an earlier call left, so a failure does not return another device's
        // list.
        result_buf = "[]";
    } catch (...) {
        logFailure("device_api_get_ble_characteristics", nullptr);
        result_buf = "[]";
    }
    return result_buf.c_str();
}

bool device_api_ble_subscribe_characteristic(const char* device_id, const char* char_uuid) {
    return guarded("device_api_ble_subscribe_characteristic", [&] {
        if (device_id == nullptr || char_uuid == nullptr) {
            return false;
        }
        // Without a registry record there is no listener, so a device has to be attached before
        // this can succeed.
        const auto listener = listenerOf(device_id);
        if (!listener) {
            quenza::log::info("device_api_ble_subscribe_characteristic: device not found");
            return false;
        }
        quenza::log::debug("device_api_ble_subscribe_characteristic: subscribing to characteristic");
        return listener->subscribeToCharacteristic(char_uuid);
    });
}

bool device_api_ble_write_characteristic(const char* device_id, const char* char_uuid, const char* bytes_json) {
    try {
        if (device_id == nullptr || char_uuid == nullptr || bytes_json == nullptr) {
            return false;
        }
        const auto listener = listenerOf(device_id);
        if (!listener) {
            quenza::log::info("device_api_ble_write_characteristic: device not found");
            return false;
        }
        // Parse errors and refused elements are logged with their text here. The outer handler is
        // left with exceptions from before this block and with those that are no std::exception.
        try {
            const auto value = nlohmann::json::parse(bytes_json);
            // Looping over a JSON object would visit its values, so anything but an array is
            // turned away first.
            if (!value.is_array()) {
                quenza::log::info("device_api_ble_write_characteristic: bytes_json is not an array");
                return false;
            }
            quenza::Bytes bytes;
            for (const auto& element : value) {
                // All elements are converted before the write begins, so one bad element means
                // that nothing is sent. "[1,255,-1]" gives the bytes 1, 255 and 255.
                bytes.push_back(characteristicByte(element));
            }
            quenza::log::debug("device_api_ble_write_characteristic: writing " + std::to_string(bytes.size()) +
                               " bytes to characteristic");
            return listener->writeToCharacteristic(char_uuid, bytes);
        } catch (const std::exception& error) {
            quenza::log::info(std::string("device_api_ble_write_characteristic exception: ") + error.what());
            return false;
        }
    } catch (...) {
        logFailure("device_api_ble_write_characteristic", nullptr);
    }
    return false;
}
