#pragma once

#include "device/base/exports.hpp"

// The application's Bluetooth permission, over the backend's authorisation.
// Every call may come from any thread and raises no callback.

// "not_determined", "restricted", "denied", "granted" or "unknown" (also when
// the backend cannot be asked); a constant text of the library, never freed
// by the caller.
QUENZA_EXPORT const char* getBluetoothAuthorizationStatus();
// Whether the authorisation is "granted"; false when it cannot be asked.
QUENZA_EXPORT bool isBluetoothPermissionGranted();
// Makes the permission central once per process; when Bluetooth is on, scans
// for 1 s, the scan stopped from the main queue. Returns without waiting.
QUENZA_EXPORT void requestBluetoothPermission();
