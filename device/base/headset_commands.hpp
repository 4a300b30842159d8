#pragma once

#include <string>

#include "device/base/bytes.hpp"

// Headset command frames and identifiers, built once before the first engine
// operation and never changed.
namespace quenza {

// KR28 over RFCOMM: FF 04 00 <payload length> 09 9A 03 <command id> <payload>.
extern const Bytes ENABLE_EEG_COMMAND_RFCOMM;
extern const Bytes GET_EEG_MODE_COMMAND_RFCOMM;
extern const Bytes ENABLE_RAW_MODE_COMMAND_RFCOMM;
extern const Bytes DISABLE_RAW_MODE_COMMAND_RFCOMM;
extern const Bytes GET_BATTERY_LEVEL_COMMAND_RFCOMM;
extern const Bytes GET_CLOCK_COMMAND_RFCOMM;
extern const Bytes GET_CONNECTED_DEVICES_COUNT_COMMAND_RFCOMM;
extern const Bytes UPDATE_CLOCK_COMMAND_RFCOMM;
extern const Bytes GET_APPLICATION_VERSION_COMMAND_RFCOMM;

// KR28 metrics session: 09 9A 03 <command id> ..., no frame.
extern const Bytes START_SESSION_COMMAND;
extern const Bytes STOP_SESSION_COMMAND;
extern const Bytes GET_LAST_SESSION_ID_COMMAND;
extern const Bytes GET_CLOCK_COMMAND_BLE;
extern const Bytes UPDATE_CLOCK_COMMAND_BLE;
extern const Bytes SET_CALIBRATION_COMMAND;
// Header of the delete-session command; the session id's two bytes follow.
extern const Bytes DELETE_SESSION_COMMAND_HEADER;

// Tolvar and Pexa.
extern const Bytes GET_CLOCK_COMMAND_TOLVAR;
extern const Bytes UPDATE_CLOCK_COMMAND_TOLVAR;
extern const Bytes GET_BATTERY_LEVEL_COMMAND_TOLVAR;

// KR28 Bluetooth Low Energy identifiers.
extern const std::string KR28_BLE_SERVICE_UUID;
extern const std::string KR28_BLE_WRITE_CHAR_UUID;
extern const std::string KR28_BLE_NOTIFY_CHAR_UUID;
extern const std::string KR28_BLE_EEG_DATA_CHARACTERISTIC_UUID;

// Byte of a KR28 RFCOMM command and reply that names the command.
inline constexpr std::size_t COMMAND_ID_INDEX = 7;

inline constexpr const char* DETACH_AND_TRY_AGAIN_ERROR = "Unexpected error, please detach and try again";

// The event that carries one complete command reply over the event bus.
inline constexpr const char* COMMAND_RESPONSE_EVENT = "COMMAND_RESPONSE";

}  // namespace quenza
