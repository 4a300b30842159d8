#pragma once

#include "device/base/exports.hpp"

// The device library's C interface. Texts passed in are NUL-terminated UTF-8
// and read during the call only. A text the library returns through a
// `char**` is malloc'ed and belongs to the caller, who frees it with free().
//
// Threads: the calls taking a handle may come from any thread, one at a time
// (the caller serialises them; the shell holds its handle's lock). The host's
// callbacks (device/base/shell_callbacks.hpp) arrive on the calling thread
// during a call and, afterwards, on the library's own threads (a connection's
// thread, the streamers' threads, the Bluetooth backend's queues), and at
// process exit on the exiting thread, which stops every connection.

// The one device API object, made on the first call and returned again by
// later ones until deleted; null when it cannot be made. Any thread.
QUENZA_EXPORT void* device_api_new();
// Deletes the device API object, whichever handle is passed; live connections
// go on until process exit stops them. No other call may be running.
QUENZA_EXPORT void device_api_delete(void* handle);
// The devices as a JSON array of records (id, name, status, protocol,
// connection_state, os_status) in `*text`, its byte count in `*length`; the
// caller frees `*text`. False for a foreign handle (the places untouched) or
// a failure (null and 0 written).
QUENZA_EXPORT bool device_api_get_devices(void* handle, char** text, int* length);
// Starts attaching `device_id` with the options given as a JSON object. True
// once the connection's thread runs; the attach goes on there and its outcome
// arrives through emit_device_status_update.
QUENZA_EXPORT bool device_api_connect(void* handle, const char* device_id, const char* options_json);
// Detaches `device_id` and returns when its connection has stopped; false
// when the device has no connection.
QUENZA_EXPORT bool device_api_disconnect(void* handle, const char* device_id);
// Starts recording the attached `device_id` to a new file in `directory`,
// named after `session_name`; false, with a notice told, when it cannot.
QUENZA_EXPORT bool device_api_start_recording(void* handle, const char* device_id, const char* directory,
                                              const char* session_name);
// Stops the recording of `device_id`, returning once the streamers have
// flushed; false, with a notice told, when it was not recording.
QUENZA_EXPORT bool device_api_stop_recording(void* handle, const char* device_id);
// Keeps the folder of the protocol modules (nothing reads it yet); true.
QUENZA_EXPORT bool device_api_set_module_directory(void* handle, const char* directory);
// Runs a library command (`device_id` may be null; `args_json` is not read).
// Its bytes as a JSON array in `*result`, which the caller frees; no command
// has bytes yet, so the text is "[]". False for a foreign handle (`*result`
// untouched) or a failure (null written).
QUENZA_EXPORT bool device_api_run_command(void* handle, const char* device_id, const char* command,
                                          const char* args_json, char** result);
// The protocol (e.g. "ProtocolKR28") the next attach of `device_id` uses;
// false for a device neither listed nor attached.
QUENZA_EXPORT bool device_api_set_protocol(void* handle, const char* device_id, const char* protocol);
// The characteristics a BLE connection of `device_id` found, as a JSON array;
// "[]" without one. The text belongs to the library and stays valid until the
// next call of this function; callers serialise their calls of it.
QUENZA_EXPORT const char* device_api_get_ble_characteristics(const char* device_id);
// Subscribes the BLE connection of `device_id` to a characteristic's
// notifications; false without such a connection. Any thread.
QUENZA_EXPORT bool device_api_ble_subscribe_characteristic(const char* device_id, const char* char_uuid);
// Writes the bytes of a JSON array of numbers (each cut to its low 8 bits, an
// out-of-range one refused) to a characteristic of the BLE connection of
// `device_id`. Any thread.
QUENZA_EXPORT bool device_api_ble_write_characteristic(const char* device_id, const char* char_uuid,
                                                       const char* bytes_json);
// The version this library was built as ("1.1.3"); the program compares it
// with its own at start. The text belongs to the library. Any thread.
QUENZA_EXPORT const char* device_api_version();
