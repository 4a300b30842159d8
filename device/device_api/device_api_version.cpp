#include "device/device_api/device_api_entry_points.hpp"

// QUENZA_DEVICE_VERSION is given to this file alone, so a build of another
// version compiles only this file anew.
const char* device_api_version() { return QUENZA_DEVICE_VERSION; }
