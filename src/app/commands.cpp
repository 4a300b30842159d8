/*
 * Connects command names to the device, logger, settings and window work behind them. Registration
 * wraps nearly every body in one adapter, which gives it an argument reader and turns a thrown
 * std::exception into a rejection carrying its text; bodies can therefore throw at any step and
 * need no error path of their own. A body reads its arguments first and acts afterwards, so a bad
 * argument stops the call before it has an effect. Settings and characteristic reads each run
 * under their own mutex in the shared state.
 */
#include "src/app/commands.hpp"

#include <stdexcept>

#include "config/app_identity.hpp"
#include "src/app/command_arguments.hpp"
#include "src/app/events.hpp"
#include "src/app/text_conversion.hpp"
#include "src/app/window_and_updates.hpp"

namespace quenza::app {
namespace {

using window::CommandResult;
using window::WindowHandle;
using Body = std::function<nlohmann::json(const CommandArguments& args, WindowHandle& caller)>;

// Written as text: each record's keys keep their order on the way to the page.
std::string devicesText(DeviceApiHandle& device) {
    // An ordered list keeps the keys as toJson inserted them, where plain nlohmann::json would
    // sort them by name. The replace handler matters for device names that are not UTF-8: dump
    // would otherwise throw, while here a bad byte becomes U+FFFD.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Device& entry : device.devices()) list.push_back(toJson(entry));
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Null or text that is not UTF-8 counts as "no characteristics" and answers an empty list, while
// readable text that is not a JSON array rejects the call. The elements themselves are passed on
// unchecked.
nlohmann::json characteristics(AppState& state, const std::string& deviceId) {
    const std::string& id = libraryText(deviceId);
    // Held until the function returns, so another call through here cannot ask the library again
    // while this one is still checking and parsing the returned text.
    std::lock_guard lock(state.characteristicsMutex);
    const char* text = state.library->getBleCharacteristics(id.c_str());
    if (text == nullptr || !isValidUtf8(text)) return nlohmann::json::array();
    nlohmann::json list;
    try {
        list = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(error.what());
    }
    // Valid JSON can still have the wrong shape: {} parses without an error and is refused here.
    if (!list.is_array()) throw std::runtime_error("invalid type: expected a sequence");
    return list;
}

// The status word is passed on as the library gives it. Null and bytes that are not UTF-8 are told
// apart by their rejection texts.
nlohmann::json permissionStatus(const DeviceLibrary& library) {
    const char* status = library.bluetoothAuthorizationStatus();
    if (status == nullptr) throw std::runtime_error("Failed to get Bluetooth permission status");
    if (!isValidUtf8(status)) throw std::runtime_error("Failed to convert status to string");
    return std::string(status);
}

// Runs the body with the settings mutex held. The answer is a JSON value built before the lock is
// released, so a caller that gets the whole document holds its own copy and not a view into the
// store.
nlohmann::json settingsCommand(AppState& state, const std::function<nlohmann::json(ConfigManager&)>& body) {
    std::lock_guard lock(state.settings->mutex);
    return body(state.settings->manager);
}

}  // namespace

void registerCommands(const CommandRegistrar& registrar, AppState& state) {
    const auto add = [&registrar](const std::string& name, Body body) {
        // The handler outlives this call, so it owns copies of the name and the body. The name
        // goes to CommandArguments, whose errors say which command was called. Constructing the
        // reader inside the try block lets its errors become rejections too.
        registrar(name, window::CommandHandler([name, body = std::move(body)](const nlohmann::json& args,
                                                                               WindowHandle& caller) {
                      try {
                          return CommandResult::success(body(CommandArguments(args, name), caller));
                      } catch (const std::exception& error) {
                          return CommandResult::failure(error.what());
                      }
                  }));
    };
    AppState* s = &state;

    // Registered without the adapter because the answer is already text: going through
    // nlohmann::json would sort each record's keys again.
    registrar("get_devices", window::CommandHandler([s](const nlohmann::json&, WindowHandle&) {
                  return CommandResult::successText(devicesText(*s->device));
              }));
    // Both arguments are read before the window is recorded, so a refused call leaves no record.
    // Recording comes before connect, so that the device already has its window when connecting
    // makes it report something.
    add("connect_device", [s](const CommandArguments& args, WindowHandle& caller) -> nlohmann::json {
        const std::string id = args.text("deviceId");
        const nlohmann::json options = args.object("options");
        recordDeviceWindow(id, caller.label());
        return s->device->connect(id, options);
    });
    add("disconnect_device", [s](const CommandArguments& args, WindowHandle&) -> nlohmann::json {
        return s->device->disconnect(args.text("deviceId"));
    });
    // The arguments go into locals one by one because C++ does not fix the order in which call
    // arguments are evaluated. With several bad ones, the rejection names the first in this order:
    // deviceId, path, sessionName.
    add("start_recording", [s](const CommandArguments& args, WindowHandle&) -> nlohmann::json {
        const std::string id = args.text("deviceId");
        const std::string path = args.text("path");
        const std::string session = args.text("sessionName");
        return s->device->start_recording(id, path, session);
    });
    add("stop_recording", [s](const CommandArguments& args, WindowHandle&) -> nlohmann::json {
        return s->device->stop_recording(args.text("deviceId"));
    });
    add("set_device_protocol", [s](const CommandArguments& args, WindowHandle&) -> nlohmann::json {
        const std::string id = args.text("deviceId");
        const std::string protocol = args.text("protocol");
        return s->device->set_protocol(id, protocol);
    });
    add("set_module_directory", [s](const CommandArguments& args, WindowHandle&) -> nlohmann::json {
        s->device->set_module_directory(args.text("directory"));
        return nullptr;
    });
    // A missing or null deviceId is passed on as no id, but one of another type, such as 7, is
    // refused.
    add("run_device_command", [s](const CommandArguments& args, WindowHandle&) -> nlohmann::json {
        const auto id = args.optionalText("deviceId");
        const std::string command = args.text("command");
        const auto bytes = args.bytes("args");
        return s->device->run_command(id, command, bytes);
    });
    add("get_ble_characteristics", [s](const CommandArguments& args, WindowHandle&) {
        return characteristics(*s, args.text("deviceId"));
    });
    // The two pointers point into the local strings, which must stay alive until the library call
    // returns. The bytes travel as JSON text, for example [0,9,255]. Both texts are checked for
    // NUL bytes before the library is called.
    add("ble_write_characteristic", [s](const CommandArguments& args, WindowHandle&) -> nlohmann::json {
        const std::string id = args.text("deviceId");
        const std::string characteristic = args.text("charUuid");
        const std::string bytes = byteArrayJson(args.bytes("bytes"));
        const char* idText = libraryText(id).c_str();
        const char* characteristicText = libraryText(characteristic).c_str();
        return s->library->bleWriteCharacteristic(idText, characteristicText, bytes.c_str());
    });
    // The id is checked first, so when both texts hold a NUL byte the rejection gives the position
    // in the id.
    add("ble_subscribe_characteristic", [s](const CommandArguments& args, WindowHandle&) -> nlohmann::json {
        const std::string id = args.text("deviceId");
        const std::string characteristic = args.text("charUuid");
        const char* idText = libraryText(id).c_str();
        const char* characteristicText = libraryText(characteristic).c_str();
        return s->library->bleSubscribeCharacteristic(idText, characteristicText);
    });
    add("get_log_level", [s](const CommandArguments&, WindowHandle&) -> nlohmann::json {
        return s->logger->get_log_level();
    });
    add("set_log_level", [s](const CommandArguments& args, WindowHandle&) -> nlohmann::json {
        s->logger->set_log_level(args.text("level"));
        return nullptr;
    });

    add("get_config", [s](const CommandArguments& args, WindowHandle&) {
        const std::string key = args.text("key");
        return settingsCommand(*s, [&](ConfigManager& store) { return store.get(key); });
    });
    add("get_all_config", [s](const CommandArguments&, WindowHandle&) {
        return settingsCommand(*s, [](ConfigManager& store) { return store.document(); });
    });
    // The lambda captures by reference and moves the value out, which works because
    // settingsCommand runs it once and before returning.
    add("set_config", [s](const CommandArguments& args, WindowHandle&) {
        const std::string key = args.text("key");
        nlohmann::json value = args.any("value");
        return settingsCommand(*s, [&](ConfigManager& store) {
            store.set(key, std::move(value));
            return nlohmann::json(nullptr);
        });
    });
    add("remove_config", [s](const CommandArguments& args, WindowHandle&) {
        const std::string key = args.text("key");
        return settingsCommand(*s, [&](ConfigManager& store) { return nlohmann::json(store.remove(key)); });
    });
    add("clear_config", [s](const CommandArguments&, WindowHandle&) {
        return settingsCommand(*s, [](ConfigManager& store) {
            store.clear();
            return nlohmann::json(nullptr);
        });
    });

    add("get_version", [](const CommandArguments&, WindowHandle&) { return nlohmann::json(std::string(VERSION)); });
    add("get_release_info", [](const CommandArguments&, WindowHandle&) { return releaseInfo(); });
    add("set_window_title_with_version", [s](const CommandArguments&, WindowHandle&) {
        setWindowTitleWithVersion(*s->app);
        return nlohmann::json(nullptr);
    });
    // The outcome of the check is printed and not answered: the page gets null whether an update
    // was found, none was found or the check failed.
    add("check_for_updates", [s](const CommandArguments&, WindowHandle&) {
        runManualUpdateCheck(*s->app);
        return nlohmann::json(nullptr);
    });
    add("get_bluetooth_permission_status",
        [s](const CommandArguments&, WindowHandle&) { return permissionStatus(*s->library); });
    add("is_bluetooth_permission_granted", [s](const CommandArguments&, WindowHandle&) {
        return nlohmann::json(s->library->bluetoothPermissionGranted());
    });
    add("request_bluetooth_permission", [s](const CommandArguments&, WindowHandle&) {
        s->library->requestBluetoothPermission();
        return nlohmann::json(nullptr);
    });
    // Throws when the settings cannot be opened, which the adapter turns into a rejection.
    add("open_bluetooth_settings", [](const CommandArguments&, WindowHandle&) {
        openSettingsWith(bluetoothSettingsCommands());
        return nlohmann::json(nullptr);
    });
}

}  // namespace quenza::app
