#include "device/protocols/packet_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace quenza {

void appendFloatText(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "0.0";
        return;
    }
    // std::to_chars with a precision formats like printf's %g, which is what
    // an output stream uses for floats by default.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    out.append(buffer, result.ptr);
}

std::string floatText(float value) {
    std::string text;
    appendFloatText(text, value);
    return text;
}

namespace {

struct SecondText {
    std::int64_t second = std::numeric_limits<std::int64_t>::min();
    std::string text;  // local date and time without the milliseconds
};

void appendDigits(std::string& out, std::uint64_t value, int minimumWidth) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    for (int pad = minimumWidth - static_cast<int>(result.ptr - buffer); pad > 0; --pad) {
        out.push_back('0');
    }
    out.append(buffer, result.ptr);
}

}  // namespace

void appendIsoLocalMs(std::string& out, TimePoint timePoint) {
    constexpr std::int64_t microsPerSecond = 1'000'000;
    if (timePoint < std::numeric_limits<std::int64_t>::min() + microsPerSecond) {
        out += timestampToIsoLocalMs(timePoint);
        return;
    }
    std::int64_t second = timePoint / microsPerSecond;
    std::int64_t micros = timePoint % microsPerSecond;
    if (micros < 0) {
        micros += microsPerSecond;
        second -= 1;
    }
    thread_local SecondText cached;
    if (cached.second != second) {
        std::string full = timestampToIsoLocalMs(second * microsPerSecond);
        // Without a local time the whole text is empty, and so is ours.
        cached.text = full.size() >= 4 ? full.substr(0, full.size() - 4) : std::string();
        cached.second = second;
    }
    if (cached.text.empty()) {
        return;
    }
    out += cached.text;
    out.push_back('.');
    appendDigits(out, static_cast<std::uint64_t>(micros / 1000), 3);
}

void appendDuration(std::string& out, Duration duration) {
    const bool negative = duration < 0;
    const std::uint64_t micros =
        negative ? 0 - static_cast<std::uint64_t>(duration) : static_cast<std::uint64_t>(duration);
    const std::uint64_t millis = micros / 1000;
    const std::uint64_t hours = micros / 3'600'000'000ULL;
    if (negative) {
        out.push_back('-');
    }
    appendDigits(out, hours, 2);
    out.push_back(':');
    appendDigits(out, (millis - hours * 3'600'000ULL) / 60'000, 2);
    out.push_back(':');
    appendDigits(out, (millis - (micros / 60'000'000ULL) * 60'000) / 1000, 2);
    out.push_back('.');
    appendDigits(out, millis % 1000, 3);
}

CsvRow& CsvRow::number(std::int64_t value) {
    separate();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text_.append(buffer, result.ptr);
    return *this;
}

CsvRow& CsvRow::unsignedNumber(std::uint64_t value) {
    separate();
    appendDigits(text_, value, 1);
    return *this;
}

std::string fallbackRow(std::string_view zeroColumns) {
    std::string row = nowAsIsoString();
    row.push_back(',');
    row += durationToHHMMSSmmm(0);
    row += zeroColumns;
    return row;
}

}  // namespace quenza
