/*
 * Binds the shell's table of library calls to the functions linked into the program.
 */
#include "src/app/device_library.hpp"

#include "device/bluetooth/bluetooth_permission.hpp"
#include "device/device_api/device_api_entry_points.hpp"
#include "device/logging/logger_api.hpp"

namespace quenza::app {

// The table is built on the first call, which is thread-safe for a local static, and the reference
// stays valid until the program ends.
const DeviceLibrary& realDeviceLibrary() {
    // Entries are matched to the fields of `DeviceLibrary` by position. Some share a signature,
    // such as `device_api_stop_recording` and `device_api_set_module_directory`, so swapping them
    // would still compile and call the wrong function.
    static const DeviceLibrary library{
        device_api_new,
        device_api_delete,
        device_api_get_devices,
        device_api_connect,
        device_api_disconnect,
        device_api_start_recording,
        device_api_stop_recording,
        device_api_set_module_directory,
        device_api_run_command,
        device_api_set_protocol,
        device_api_get_ble_characteristics,
        device_api_ble_subscribe_characteristic,
        device_api_ble_write_characteristic,
        logger_api_new,
        logger_api_new_with_info,
        logger_api_delete,
        logger_api_set_log_level,
        logger_api_get_log_level,
        getBluetoothAuthorizationStatus,
        isBluetoothPermissionGranted,
        requestBluetoothPermission,
    };
    return library;
}

}  // namespace quenza::app
