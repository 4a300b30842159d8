#include "device/protocols/packet_text.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace quenza {

namespace {

constexpr int MIN_DECIMAL_EXPONENT = -46;  // below the smallest float
constexpr int MAX_DECIMAL_EXPONENT = 51;   // 10^(5 - (-46)) is the largest scale needed

struct PowersOfTen {
    double values[MAX_DECIMAL_EXPONENT - MIN_DECIMAL_EXPONENT + 1];
    PowersOfTen() {
        for (int e = MIN_DECIMAL_EXPONENT; e <= MAX_DECIMAL_EXPONENT; ++e) {
            values[e - MIN_DECIMAL_EXPONENT] = std::stod("1e" + std::to_string(e));
        }
    }
    double operator[](int e) const { return values[e - MIN_DECIMAL_EXPONENT]; }
};

const PowersOfTen& powersOfTen() {
    // Never destroyed: connections that the exit handler stops still use it
    // after the static objects made later than that handler are gone.
    static const auto& powers = *new const PowersOfTen();
    return powers;
}

constexpr const char* TWO_DIGITS =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The reference path: std::to_chars with a precision is printf's %g.
void appendGeneral6Exact(std::string& out, float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    out.append(buffer, result.ptr);
}

// %g with six significant digits. The six digits come from at most two double
// roundings of the exact value; when the result lies too near a rounding tie
// to be sure, the exact reference path decides.
void appendGeneral6(std::string& out, float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const int biasedExponent = static_cast<int>(bits >> 23 & 0xFF);
    if (biasedExponent == 0) {
        // Zero and the subnormals, which are rare enough for the reference path.
        if ((bits & 0x7FFFFFFF) == 0) {
            out += (bits >> 31) != 0 ? "-0" : "0";
        } else {
            appendGeneral6Exact(out, value);
        }
        return;
    }
    const double magnitude = std::fabs(static_cast<double>(value));
    const PowersOfTen& powers = powersOfTen();
    // floor(binary exponent * log10(2)), off by at most one, then corrected.
    int exponent = ((biasedExponent - 127) * 78913) >> 18;
    if (magnitude >= powers[exponent + 1]) {
        ++exponent;
    } else if (magnitude < powers[exponent]) {
        --exponent;
    }
    const int scale = 5 - exponent;
    // A rounded power and one product: the error stays far below the tie margin.
    const double scaled = magnitude * powers[scale];
    if (!(scaled >= 99999.0 && scaled < 1'000'000.0)) {
        appendGeneral6Exact(out, value);
        return;
    }
    const auto whole = static_cast<std::uint32_t>(scaled);
    const double fraction = scaled - whole;
    if (std::fabs(fraction - 0.5) < 1e-6) {
        appendGeneral6Exact(out, value);
        return;
    }
    std::uint32_t digits = whole + (fraction > 0.5 ? 1 : 0);
    if (digits == 1'000'000) {
        digits = 100'000;
        ++exponent;
    } else if (digits < 100'000) {
        appendGeneral6Exact(out, value);
        return;
    }
    char text[6];
    const std::uint32_t high = digits / 10'000;
    const std::uint32_t middle = digits / 100 % 100;
    const std::uint32_t low = digits % 100;
    const char* pairs[] = {TWO_DIGITS + 2 * high, TWO_DIGITS + 2 * middle, TWO_DIGITS + 2 * low};
    for (int i = 0; i < 3; ++i) {
        text[2 * i] = pairs[i][0];
        text[2 * i + 1] = pairs[i][1];
    }
    int significant = 6;
    while (significant > 1 && text[significant - 1] == '0') {
        --significant;
    }
    char buffer[24];
    char* end = buffer;
    if (std::signbit(value)) {
        *end++ = '-';
    }
    if (exponent >= -4 && exponent < 6) {
        if (exponent >= 0) {
            const int integerDigits = exponent + 1;
            end = std::copy_n(text, integerDigits, end);
            if (significant > integerDigits) {
                *end++ = '.';
                end = std::copy(text + integerDigits, text + significant, end);
            }
        } else {
            *end++ = '0';
            *end++ = '.';
            end = std::fill_n(end, -exponent - 1, '0');
            end = std::copy_n(text, significant, end);
        }
    } else {
        *end++ = text[0];
        if (significant > 1) {
            *end++ = '.';
            end = std::copy(text + 1, text + significant, end);
        }
        *end++ = 'e';
        *end++ = exponent < 0 ? '-' : '+';
        const int exponentMagnitude = exponent < 0 ? -exponent : exponent;
        end = std::to_chars(end, buffer + sizeof buffer, exponentMagnitude / 10).ptr;
        *end++ = static_cast<char>('0' + exponentMagnitude % 10);
    }
    out.append(buffer, end);
}

}  // namespace

void appendFloatText(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "0.0";
        return;
    }
    appendGeneral6(out, value);
}

std::string floatText(float value) {
    std::string text;
    appendFloatText(text, value);
    return text;
}

namespace {

// A fixed buffer, so the cache never allocates.
struct SecondText {
    std::int64_t second = std::numeric_limits<std::int64_t>::min();
    char text[48] = {};  // local date and time without the milliseconds
    std::size_t length = 0;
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
        const std::string full = timestampToIsoLocalMs(second * microsPerSecond);
        // Without a local time the whole text is empty, and so is ours.
        cached.length = full.size() >= 4 && full.size() - 4 <= sizeof cached.text ? full.size() - 4 : 0;
        full.copy(cached.text, cached.length);
        cached.second = second;
    }
    if (cached.length == 0) {
        return;
    }
    out.append(cached.text, cached.length);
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
