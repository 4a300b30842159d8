#pragma once

#include <string>

// Every file location of the application on Linux, derived from HOME and the
// XDG base-directory variables at each call, so tests can point them at a
// temporary folder. An empty result means "no such location" (HOME unset).
namespace quenza::locations {

std::string homeFolder();

// $XDG_DATA_HOME, else ~/.local/share.
std::string dataHome();
// $XDG_STATE_HOME, else ~/.local/state.
std::string stateHome();
// $XDG_CONFIG_HOME, else ~/.config.
std::string configHome();

// Data folder of the device library: <data home>/Veltrana.
std::string librarySupportFolder();
// The logger's settings file: <data home>/Veltrana/storage.json.
std::string loggerSettingsPath();
// The Bluetooth Low Energy address cache: <data home>/Veltrana/ble_mac_uuid_cache.json.
std::string bleAddressCachePath();
// Log folder, with a trailing slash: <state home>/Veltrana/.
std::string logFolder();
// The application's own data folder: <data home>/com.quenza.
std::string applicationDataFolder();
// The liblsl that scripts/setup.sh unpacked for this user:
// $QUENZA_DEPS_DIR/liblsl/liblsl.so, else ~/.cache/quenza/liblsl/liblsl.so.
std::string setupLiblslPath();
// The XDG desktop folder from user-dirs.dirs, else ~/Desktop. A desktop entry
// that names the home folder itself is ignored.
std::string desktopFolder();
// The interface's default recordings folder: <desktop>/Quenza/Recordings.
std::string defaultRecordingsFolder();

}  // namespace quenza::locations
