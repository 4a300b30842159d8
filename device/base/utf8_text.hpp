#pragma once

#include <cstddef>
#include <string>

namespace quenza {

// The longest start of `text` of at most `maxBytes` bytes that does not end
// inside a UTF-8 character.
std::string utf8Prefix(const std::string& text, std::size_t maxBytes);

}  // namespace quenza
