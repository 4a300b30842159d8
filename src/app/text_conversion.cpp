/*
 * Checks text on its way to and from the device library by walking it one UTF-8 sequence at a
 * time, where a length of 0 marks a fault.
 */
#include "src/app/text_conversion.hpp"

#include <stdexcept>

#include "device/base/utf8_text.hpp"

namespace quenza::app {

// Returns its own argument, not a copy, so the result lives only as long as the text passed in.
const std::string& libraryText(const std::string& text) {
    if (const auto nul = text.find('\0'); nul != std::string::npos) {
        throw std::invalid_argument("nul byte found in provided data at position: " + std::to_string(nul));
    }
    return text;
}

std::optional<std::string> utf8Fault(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t length = utf8SequenceLength(bytes, at, bad);
        if (length == 0) {
            if (bad == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(at);
            return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(at);
        }
        at += length;
    }
    return std::nullopt;
}

bool isValidUtf8(std::string_view bytes) { return !utf8Fault(bytes).has_value(); }

std::string lossyUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t length = utf8SequenceLength(bytes, at, bad);
        if (length > 0) {
            out.append(bytes.substr(at, length));
            at += length;
        } else {
            out += "\xEF\xBF\xBD";
            // `bad` of 0 means the text ends inside a sequence: the whole tail becomes one mark.
            // For "ok\xe2\x82", `at` goes from 2 to 4, the end.
            at += bad == 0 ? bytes.size() - at : bad;
        }
    }
    return out;
}

}  // namespace quenza::app
