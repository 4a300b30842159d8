#pragma once

#include <cstdio>
#include <string>

namespace quenza::window {

// A line of the shell's own on standard error.
inline void logLine(const std::string& text) { std::fprintf(stderr, "[window] %s\n", text.c_str()); }

}  // namespace quenza::window
