#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenza {

// The longest start of `text` of at most `maxBytes` bytes that does not end
// inside a UTF-8 character.
std::string utf8Prefix(const std::string& text, std::size_t maxBytes);

// Length of the well-formed UTF-8 sequence at `at`, 0 when there is none; then
// `badLength` holds the length of the ill-formed sequence there (0 when the
// text ends inside it).
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at, std::size_t& badLength);

}  // namespace quenza
