/*
 * Works on UTF-8 at the level of bytes, without decoding code points. One function shortens a text
 * at a character boundary, looking only for continuation bytes; the other measures one sequence
 * and tells ill-formed bytes from a sequence cut off by the end of the text.
 */
#include "device/base/utf8_text.hpp"

namespace quenza {

std::string utf8Prefix(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    // text[end] is the first byte left out. For 61 C3 A9 and a limit of 2 it is A9, a continuation
    // byte, so the cut moves to 1 and only 61 stays.
    std::size_t end = maxBytes;
    // Back off continuation bytes (10xxxxxx): the character they belong to
    // starts before the cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// `at` must lie inside `bytes`; `badLength` is left untouched on success.
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at, std::size_t& badLength) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Only the second byte's range depends on the lead: E0 and F0 raise its minimum against
    // overlong forms, ED lowers its maximum against surrogates, and F4 against values above
    // U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        badLength = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) {
            badLength = 0;
            return 0;
        }
        const unsigned char next = byte(at + i);
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (next < min || next > max) {
            // The offending byte is not counted: E2 82 41 gives 2, so 41 can start the next
            // sequence.
            badLength = i;
            return 0;
        }
    }
    return length;
}

}  // namespace quenza
