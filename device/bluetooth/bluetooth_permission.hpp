#pragma once

#include "device/base/exports.hpp"

// The application's Bluetooth permission, over the backend's authorisation.
// Callable from any thread.

// "not_determined", "restricted", "denied", "granted" or "unknown"; a constant
// text of the library, never freed by the caller.
QUENZA_EXPORT const char* getBluetoothAuthorizationStatus();
QUENZA_EXPORT bool isBluetoothPermissionGranted();
// Makes the permission central once; when Bluetooth is on, scans for 1 s.
QUENZA_EXPORT void requestBluetoothPermission();

namespace quenza {
// The text of an authorisation value.
const char* authorizationStatusText(int value);
}  // namespace quenza
