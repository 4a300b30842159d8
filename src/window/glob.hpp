#pragma once

#include <string_view>

namespace quenza::window {

// Glob match of `text` against `pattern`: "?" one character, "*" any run.
// With `pathSeparators`, "*" and "?" never match "/" and "**" matches any run
// including "/" (so "a/**" covers every depth below "a").
bool globMatch(std::string_view pattern, std::string_view text, bool pathSeparators);

}  // namespace quenza::window
