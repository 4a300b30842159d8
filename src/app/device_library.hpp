#pragma once

// The device library's flat entry points as the shell calls them, gathered in
// one table so tests can stand in for a library that fails or misbehaves.
namespace quenza::app {

struct DeviceLibrary {
    void* (*deviceApiNew)();
    void (*deviceApiDelete)(void*);
    bool (*getDevices)(void*, char**, int*);
    bool (*connect)(void*, const char*, const char*);
    bool (*disconnect)(void*, const char*);
    bool (*startRecording)(void*, const char*, const char*, const char*);
    bool (*stopRecording)(void*, const char*);
    bool (*setModuleDirectory)(void*, const char*);
    bool (*runCommand)(void*, const char*, const char*, const char*, char**);
    bool (*setProtocol)(void*, const char*, const char*);
    const char* (*getBleCharacteristics)(const char*);
    bool (*bleSubscribeCharacteristic)(const char*, const char*);
    bool (*bleWriteCharacteristic)(const char*, const char*, const char*);
    void* (*loggerApiNew)();
    void* (*loggerApiNewWithInfo)(const char*, const char*, const char*);
    void (*loggerApiDelete)(void*);
    bool (*setLogLevel)(void*, const char*);
    bool (*getLogLevel)(void*, char**);
    const char* (*bluetoothAuthorizationStatus)();
    bool (*bluetoothPermissionGranted)();
    void (*requestBluetoothPermission)();
};

// libquenza_device.so itself.
const DeviceLibrary& realDeviceLibrary();

}  // namespace quenza::app
