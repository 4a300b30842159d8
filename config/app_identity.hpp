#pragma once

#include <string_view>

// The application's identity. Every other place that needs the name, the
// version or the identifier (configuration, shell commands, logger, window
// title) reads it from here, so a release changes them all together.
namespace quenza::app {

inline constexpr std::string_view PRODUCT_NAME = "Quenza";
#ifdef QUENZA_VERSION_TEXT  // a build of another version (cmake -DQUENZA_VERSION=...)
inline constexpr std::string_view VERSION = QUENZA_VERSION_TEXT;
#else
inline constexpr std::string_view VERSION = "1.1.3";
#endif
inline constexpr std::string_view IDENTIFIER = "com.quenza";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

}  // namespace quenza::app
