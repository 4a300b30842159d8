#pragma once

#include "device/base/exports.hpp"

QUENZA_EXPORT void* device_api_new();
QUENZA_EXPORT void device_api_delete(void* handle);
QUENZA_EXPORT bool device_api_get_devices(void* handle, char** text, int* length);
QUENZA_EXPORT bool device_api_connect(void* handle, const char* device_id, const char* options_json);
QUENZA_EXPORT bool device_api_disconnect(void* handle, const char* device_id);
QUENZA_EXPORT bool device_api_start_recording(void* handle, const char* device_id, const char* directory,
                                              const char* session_name);
QUENZA_EXPORT bool device_api_stop_recording(void* handle, const char* device_id);
QUENZA_EXPORT bool device_api_set_module_directory(void* handle, const char* directory);
QUENZA_EXPORT bool device_api_run_command(void* handle, const char* device_id, const char* command,
                                          const char* args_json, char** result);
QUENZA_EXPORT bool device_api_set_protocol(void* handle, const char* device_id, const char* protocol);
QUENZA_EXPORT const char* device_api_get_ble_characteristics(const char* device_id);
QUENZA_EXPORT bool device_api_ble_subscribe_characteristic(const char* device_id, const char* char_uuid);
QUENZA_EXPORT bool device_api_ble_write_characteristic(const char* device_id, const char* char_uuid,
                                                       const char* bytes_json);
// The version this library was built as ("1.1.3"); the program compares it
// with its own at start. The text belongs to the library. Any thread.
QUENZA_EXPORT const char* device_api_version();
