#pragma once

#include "device/base/exports.hpp"

// The device library's logger, as a C interface. Every call may come from any
// thread: one lock guards the facade, so a deleted or foreign handle is
// refused rather than used. Texts passed in are NUL-terminated and read
// during the call only. The logger raises no callback of its own; the status
// lines it writes reach the host through emit_device_status_update.

// The one logger facade, made on the first call (which installs the log sink:
// the log file in the log folder, or the console when LOG_MODE is "console",
// HOME is unset or the folder cannot be made) and returned again by later
// calls until deleted; null when it cannot be made.
QUENZA_EXPORT void* logger_api_new();
// As logger_api_new, the facade it makes also setting the version, platform
// and release texts of the log-line prefix (a null text is "unknown"); a
// facade already made is returned unchanged.
QUENZA_EXPORT void* logger_api_new_with_info(const char* version, const char* platform, const char* release_type);
// Deletes the facade, whichever handle is passed; the sink stays installed.
QUENZA_EXPORT void logger_api_delete(void* handle);
// Sets the level ("TRACE", "DEBUG" or "INFO"; any other name is INFO), also
// in the logger's settings file when there is one; false for a null level or
// a handle that is not the live facade.
QUENZA_EXPORT bool logger_api_set_log_level(void* handle, const char* level);
// The level's name in `*level`, malloc'ed; the caller frees it with free().
// False, `*level` untouched, for a handle that is not the live facade.
QUENZA_EXPORT bool logger_api_get_log_level(void* handle, char** level);
