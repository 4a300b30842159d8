/*
 * Supplies a DeviceLibrary made of lambdas without captures, which read their answers from one
 * script and note calls in one list. A test adjusts fakeScript(), gives fakeLibrary() to the
 * application and afterwards asks callsOf() what arrived. Script and list belong to the whole
 * process and share one mutex. Nothing here resets them, so a test has to reckon with what earlier
 * tests in the same process left behind.
 */
#pragma once

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/app/device_library.hpp"

// A device library that answers what a test scripts and records every call,
// for the failures the real one does not give on demand. One per process.
namespace quenza::app::testing {

struct LibraryCall {
    std::string function;
    std::vector<std::optional<std::string>> texts;  // nullopt: a null pointer
};

// The texts are independent of the bool results: devices of devicesOk, commandResult and logLevel
// of answer. A test can therefore script success without text, or failure with text.
struct FakeLibraryScript {
    bool answer = true;                                // the bool entry points
    std::optional<std::string> devices = std::string("[]");  // nullopt: no text
    bool devicesOk = true;
    std::optional<std::string> commandResult = std::string("[]");
    // Handed out as the pointer itself, not as a copy, so the text must outlive its use by the
    // caller; a string literal does.
    const char* characteristics = "[]";
    std::optional<std::string> logLevel = std::string("INFO");
    const char* permissionStatus = "granted";
};

// Never destroyed: the set-once application handle may release the last
// device handle during static destruction, after function-local statics.
inline std::mutex& fakeMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
// Returns a bare reference without locking. Code that changes the script while another thread may
// call the library must hold fakeMutex().
inline FakeLibraryScript& fakeScript() {
    static auto* script = new FakeLibraryScript;
    return *script;
}
inline std::vector<LibraryCall>& fakeCalls() {
    static auto* calls = new std::vector<LibraryCall>;
    return *calls;
}

// Keeps a null pointer apart from empty text, and copies the characters, so a recorded call does
// not depend on the caller's buffer.
inline std::optional<std::string> optionalText(const char* text) {
    return text == nullptr ? std::nullopt : std::optional<std::string>(text);
}

// Takes fakeMutex() itself, which is not recursive. An entry must therefore call this before it
// locks the mutex to read the script; the other way round it would deadlock.
inline void record(const char* function, std::vector<std::optional<std::string>> texts) {
    std::lock_guard lock(fakeMutex());
    fakeCalls().push_back({function, std::move(texts)});
}

// Allocated with malloc, so the receiver must release it with free; the fake keeps no pointer to
// it. The extra byte holds the terminator: "[]" takes three bytes.
inline char* mallocCopy(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

inline bool scriptedAnswer() {
    std::lock_guard lock(fakeMutex());
    return fakeScript().answer;
}

inline const DeviceLibrary& fakeLibrary() {
    // Only the addresses of these two are used, as distinct non-null handles; the entries never
    // read through them.
    static int deviceApi = 0;
    static int loggerApi = 0;
    // The lambdas are matched by position, so they must stand in the order DeviceLibrary expects.
    // Two with the same signature could be swapped without a compile error, and calls would then
    // be recorded under the wrong name.
    static const DeviceLibrary library{
        [] { return static_cast<void*>(&deviceApi); },
        [](void*) { record("device_api_delete", {}); },
        [](void*, char** text, int* length) {
            record("device_api_get_devices", {});
            std::lock_guard lock(fakeMutex());
            // Without a scripted text, both out parameters stay as the caller set them. For "[]"
            // the length is 2, as the terminator is not counted.
            if (fakeScript().devices) {
                *text = mallocCopy(*fakeScript().devices);
                *length = static_cast<int>(fakeScript().devices->size());
            }
            return fakeScript().devicesOk;
        },
        [](void*, const char* id, const char* options) {
            record("device_api_connect", {optionalText(id), optionalText(options)});
            return scriptedAnswer();
        },
        [](void*, const char* id) {
            record("device_api_disconnect", {optionalText(id)});
            return scriptedAnswer();
        },
        [](void*, const char* id, const char* folder, const char* session) {
            record("device_api_start_recording", {optionalText(id), optionalText(folder), optionalText(session)});
            return scriptedAnswer();
        },
        [](void*, const char* id) {
            record("device_api_stop_recording", {optionalText(id)});
            return scriptedAnswer();
        },
        [](void*, const char* folder) {
            record("device_api_set_module_directory", {optionalText(folder)});
            return scriptedAnswer();
        },
        [](void*, const char* id, const char* command, const char* args, char** result) {
            record("device_api_run_command", {optionalText(id), optionalText(command), optionalText(args)});
            std::lock_guard lock(fakeMutex());
            if (fakeScript().commandResult) *result = mallocCopy(*fakeScript().commandResult);
            return fakeScript().answer;
        },
        [](void*, const char* id, const char* protocol) {
            record("device_api_set_protocol", {optionalText(id), optionalText(protocol)});
            return scriptedAnswer();
        },
        [](const char* id) {
            record("device_api_get_ble_characteristics", {optionalText(id)});
            std::lock_guard lock(fakeMutex());
            return fakeScript().characteristics;
        },
        [](const char* id, const char* characteristic) {
            record("device_api_ble_subscribe_characteristic", {optionalText(id), optionalText(characteristic)});
            return scriptedAnswer();
        },
        [](const char* id, const char* characteristic, const char* bytes) {
            record("device_api_ble_write_characteristic",
                   {optionalText(id), optionalText(characteristic), optionalText(bytes)});
            return scriptedAnswer();
        },
        [] {
            // Both ways of making a logger return the same handle, so only the recorded name tells
            // which one was taken.
            record("logger_api_new", {});
            return static_cast<void*>(&loggerApi);
        },
        [](const char* version, const char* platform, const char* release) {
            record("logger_api_new_with_info", {optionalText(version), optionalText(platform), optionalText(release)});
            return static_cast<void*>(&loggerApi);
        },
        [](void*) { record("logger_api_delete", {}); },
        [](void*, const char* level) {
            record("logger_api_set_log_level", {optionalText(level)});
            return scriptedAnswer();
        },
        [](void*, char** level) {
            record("logger_api_get_log_level", {});
            std::lock_guard lock(fakeMutex());
            if (fakeScript().logLevel) *level = mallocCopy(*fakeScript().logLevel);
            return fakeScript().answer;
        },
        [] {
            // Leaves no record, so callsOf() finds nothing for the permission status; the same
            // holds for creating the device handle.
            std::lock_guard lock(fakeMutex());
            return fakeScript().permissionStatus;
        },
        [] {
            record("isBluetoothPermissionGranted", {});
            return scriptedAnswer();
        },
        [] { record("requestBluetoothPermission", {}); },
    };
    return library;
}

// Calls of one entry point, in order.
inline std::vector<LibraryCall> callsOf(const std::string& function) {
    // Copies the matches under the lock, so the result stays unchanged while other threads go on
    // calling the library.
    std::lock_guard lock(fakeMutex());
    std::vector<LibraryCall> found;
    for (const LibraryCall& call : fakeCalls()) {
        if (call.function == function) found.push_back(call);
    }
    return found;
}

}  // namespace quenza::app::testing
