#include "src/app/text_conversion.hpp"

#include <stdexcept>

namespace quenza::app {
namespace {

// Length of the valid sequence at `at`, 0 when it is invalid there, with the
// invalid sequence's length in `badLength` (0 when the input ends inside it).
std::size_t validSequence(std::string_view bytes, std::size_t at, std::size_t& badLength) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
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
            badLength = i;
            return 0;
        }
    }
    return length;
}

}  // namespace

const std::string& libraryText(const std::string& text) {
    if (const auto nul = text.find('\0'); nul != std::string::npos) {
        throw std::invalid_argument("nul byte found in provided data at position: " + std::to_string(nul));
    }
    return text;
}

std::optional<std::string> utf8Fault(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t length = validSequence(bytes, at, bad);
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
        const std::size_t length = validSequence(bytes, at, bad);
        if (length > 0) {
            out.append(bytes.substr(at, length));
            at += length;
        } else {
            out += "\xEF\xBF\xBD";
            at += bad == 0 ? bytes.size() - at : bad;
        }
    }
    return out;
}

}  // namespace quenza::app
