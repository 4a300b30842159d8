#pragma once

#include <cstddef>
#include <string_view>

// Checks a JSON text without building it, for texts handed on as they stand
// (the device library's batches). Accepts exactly what
// nlohmann::json::accept accepts: RFC 8259 with well-formed UTF-8 inside
// strings, an optional leading byte order mark, a NUL byte outside strings
// read as the end of the text, and numbers refused when they round to an
// infinite double. One pass, no allocation, callable from any thread.
namespace quenza::window {

// Containers open at once that the check follows; a deeper text is left to a
// checker that has no limit.
inline constexpr std::size_t JSON_CHECK_DEPTH = 512;

enum class JsonTextCheck {
    Valid,
    Invalid,
    // Nested deeper than JSON_CHECK_DEPTH before any fault was seen.
    TooDeep,
};

JsonTextCheck checkJsonText(std::string_view text);

// The same answer as nlohmann::json::accept at any depth: the one-pass check,
// and accept itself only for text nested deeper than it follows.
bool isJsonText(std::string_view text);

}  // namespace quenza::window
