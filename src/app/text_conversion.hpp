#pragma once

#include <optional>
#include <string>
#include <string_view>

// Texts crossing the seam to the device library: the library takes
// NUL-terminated UTF-8, and what it gives back is checked before use.
namespace quenza::app {

// The text as the library gets it; throws std::invalid_argument with
// "nul byte found in provided data at position: N" when it holds a NUL byte.
const std::string& libraryText(const std::string& text);

// Nothing when the bytes are valid UTF-8, else the standard description of
// the first fault ("invalid utf-8 sequence of 1 bytes from index 3", ...).
std::optional<std::string> utf8Fault(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);
// Every invalid sequence replaced by U+FFFD.
std::string lossyUtf8(std::string_view bytes);

}  // namespace quenza::app
