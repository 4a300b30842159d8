/*
 * Builds compact JSON text by appending to a string the caller owns, so a packet is written
 * without an intermediate JSON tree. appendPacketDataJson sorts the members by key, opens a
 * JsonObjectWriter on the output and lets each held value append itself after its key. Texts and
 * floats rely on nlohmann's own routines where the output could otherwise differ from its dump.
 * Nothing here clears the output, so several pieces can be written one after another into one
 * string.
 */
#include "device/protocols/keyed_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenza {

namespace {

// Printable ASCII other than the quote and the backslash is written as it is.
bool needsNoEscaping(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
    });
}

}  // namespace

void appendJsonText(std::string& out, std::string_view text) {
    if (needsNoEscaping(text)) {
        out.push_back('"');
        out.append(text);
        out.push_back('"');
        return;
    }
    // Escapes and invalid UTF-8 are rare: the library's own writer handles them.
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void appendJsonNumber(std::string& out, std::int32_t value) {
    // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of
    // room and its error code needs no check.
    std::array<char, 16> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr);
}

void appendJsonNumber(std::string& out, float value) {
    const double widened = value;
    // This test must come first: the digit generator below accepts finite values only, and JSON
    // has no way to write NaN or infinity.
    if (!std::isfinite(widened)) {
        out += "null";
        return;
    }
    // The digit generation nlohmann's dump uses for every double; its digits
    // differ from std::to_chars' shortest form for many values.
    std::array<char, 64> buffer{};
    // The returned pointer marks the end of the text; no terminating zero is written, so the
    // length comes from the pointer difference.
    char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), widened);
    out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

std::string jsonKey(std::string_view name) {
    std::string text;
    appendJsonText(text, name);
    text.push_back(':');
    return text;
}

std::string& JsonObjectWriter::key(std::string_view name) {
    // The comma goes before every member but the first, so the last value needs nothing after it.
    if (!first_) {
        out_.push_back(',');
    }
    first_ = false;
    appendJsonText(out_, name);
    out_.push_back(':');
    // Exactly one value must be appended to this string before the next key or the closing brace.
    return out_;
}

void appendPacketDataJson(std::string& out, const PacketData& data) {
    // Pointers into `data` are sorted instead of copies of its members; they are used only during
    // this call.
    std::vector<const PacketData::value_type*> members;
    members.reserve(data.size());
    for (const auto& member : data) {
        members.push_back(&member);
    }
    // Keys compare byte by byte, so "Upper" precedes "alpha", and "ch10RawEEG" precedes
    // "ch1RawEEG" because '0' is below 'R'.
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    // The closing brace is written when this object is destroyed at the end of the function, which
    // also gives "{}" for empty data.
    JsonObjectWriter object(out);
    for (const auto* member : members) {
        std::string& value = object.key(member->first);
        std::visit(
            [&value](const auto& held) {
                if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::string>) {
                    appendJsonText(value, held);
                } else {
                    appendJsonNumber(value, held);
                }
            },
            member->second);
    }
}

}  // namespace quenza
