#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace quenza {

// The text with its ASCII letters upper-cased; other bytes as they are.
inline std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace quenza
