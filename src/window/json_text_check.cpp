#include "src/window/json_text_check.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "device/base/utf8_text.hpp"

namespace quenza::window {
namespace {

using Byte = unsigned char;

// Bytes that stand for themselves inside a string: 0x20 to 0x7F without the
// quote and the backslash.
constexpr std::array<bool, 256> PLAIN_IN_STRING = [] {
    std::array<bool, 256> plain{};
    for (int byte = 0x20; byte < 0x80; ++byte) plain[byte] = byte != '"' && byte != '\\';
    return plain;
}();

constexpr bool isDigit(Byte byte) { return byte >= '0' && byte <= '9'; }

int hexValue(Byte byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}

// Only numbers of 309 or more integer digits, or with an exponent, can round
// to infinity; the decimal magnitude settles all but those between 1e308 and
// 1e309, which are converted (nlohmann refuses what strtod makes infinite).
bool roundsToFinite(const Byte* start, const Byte* end) {
    const Byte* at = start;
    if (*at == '-') ++at;
    const Byte* integer = at;
    while (at < end && isDigit(*at)) ++at;
    const std::int64_t integerDigits = at - integer;
    std::int64_t magnitude = 0;  // the value is 0.d1d2... times ten to this
    bool nonZero = false;
    for (const Byte* digit = integer; digit < integer + integerDigits; ++digit) {
        if (*digit != '0') {
            magnitude = integerDigits - (digit - integer);
            nonZero = true;
            break;
        }
    }
    if (at < end && *at == '.') {
        const Byte* fraction = ++at;
        while (at < end && isDigit(*at)) {
            if (!nonZero && *at != '0') {
                magnitude = -(at - fraction);
                nonZero = true;
            }
            ++at;
        }
    }
    if (!nonZero) return true;
    if (at < end && (*at == 'e' || *at == 'E')) {
        ++at;
        const bool negative = *at == '-';
        if (*at == '-' || *at == '+') ++at;
        // Far beyond any length a text can have; saturating keeps it exact
        // enough to tell which side of 1e308 the value lies.
        constexpr std::int64_t CAP = std::int64_t{1} << 50;
        std::int64_t exponent = 0;
        for (; at < end && isDigit(*at); ++at) {
            if (exponent < CAP) exponent = exponent * 10 + (*at - '0');
        }
        magnitude += negative ? -exponent : exponent;
    }
    if (magnitude <= 308) return true;
    if (magnitude >= 310) return false;
    double value = 0;
    const auto* first = reinterpret_cast<const char*>(start);
    const auto result = std::from_chars(first, first + (end - start), value);
    return result.ec != std::errc::result_out_of_range;
}

// The state of one check: the bytes left and which kind each open container is.
class Checker {
public:
    Checker(const Byte* begin, const Byte* end) : begin_(begin), at_(begin), end_(end) {}

    JsonTextCheck run() {
        if (at_ < end_ && *at_ == 0xEF) {
            if (end_ - at_ < 3 || at_[1] != 0xBB || at_[2] != 0xBF) return JsonTextCheck::Invalid;
            at_ += 3;
        }
        Byte next = 0;
    value:
        next = skipWhitespace();
        switch (next) {
            case '[':
                ++at_;
                if (!open(false)) return JsonTextCheck::TooDeep;
                if (skipWhitespace() == ']') {
                    ++at_;
                    --depth_;
                    goto afterValue;
                }
                goto value;
            case '{':
                ++at_;
                if (!open(true)) return JsonTextCheck::TooDeep;
                next = skipWhitespace();
                if (next == '}') {
                    ++at_;
                    --depth_;
                    goto afterValue;
                }
                if (next == '"') goto key;
                return JsonTextCheck::Invalid;
            case '"':
                if (!string()) return JsonTextCheck::Invalid;
                goto afterValue;
            case 't':
                if (!literal("true", 4)) return JsonTextCheck::Invalid;
                goto afterValue;
            case 'f':
                if (!literal("false", 5)) return JsonTextCheck::Invalid;
                goto afterValue;
            case 'n':
                if (!literal("null", 4)) return JsonTextCheck::Invalid;
                goto afterValue;
            default:
                if (next == '-' || isDigit(next)) {
                    if (!number()) return JsonTextCheck::Invalid;
                    goto afterValue;
                }
                return JsonTextCheck::Invalid;
        }
    afterValue:
        next = skipWhitespace();
        if (depth_ == 0) return next == 0 ? JsonTextCheck::Valid : JsonTextCheck::Invalid;
        if (next == ',') {
            ++at_;
            if (!inObject()) goto value;
            if (skipWhitespace() == '"') goto key;
            return JsonTextCheck::Invalid;
        }
        if (next == (inObject() ? '}' : ']')) {
            ++at_;
            --depth_;
            goto afterValue;
        }
        return JsonTextCheck::Invalid;
    key:
        if (!string() || skipWhitespace() != ':') return JsonTextCheck::Invalid;
        ++at_;
        goto value;
    }

private:
    // The byte at the cursor after any whitespace; 0 at the end, as for a NUL
    // byte, which nlohmann's lexer also reads as the end of the text.
    Byte skipWhitespace() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
        return at_ < end_ ? *at_ : 0;
    }

    bool open(bool object) {
        if (depth_ == JSON_CHECK_DEPTH) return false;
        auto& word = kinds_[depth_ / 64];
        const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
        word = object ? word | bit : word & ~bit;
        ++depth_;
        return true;
    }

    bool inObject() const { return (kinds_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64)) & 1; }

    bool literal(const char* word, std::size_t length) {
        if (static_cast<std::size_t>(end_ - at_) < length || std::memcmp(at_, word, length) != 0) return false;
        at_ += length;
        return true;
    }

    bool digits() {
        if (at_ == end_ || !isDigit(*at_)) return false;
        // Most of a batch is digits: eight at a time while eight are left.
        while (end_ - at_ >= 8) {
            const std::uint64_t run = digitRun(at_);
            at_ += run;
            if (run < 8) return true;
        }
        while (at_ < end_ && isDigit(*at_)) ++at_;
        return true;
    }

    // How many of the eight bytes at `at` are digits before the first that is
    // not. A byte's high bit is set when it is not a digit; the carry out of
    // such a byte can only spoil the bytes after it.
    static std::uint64_t digitRun(const Byte* at) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, 8);
        const std::uint64_t values = word ^ 0x3030303030303030u;
        const std::uint64_t notDigits = (values | (values + 0x7676767676767676u)) & 0x8080808080808080u;
        return notDigits == 0 ? 8 : static_cast<std::uint64_t>(std::countr_zero(notDigits)) / 8;
    }

    bool number() {
        const Byte* start = at_;
        if (*at_ == '-') ++at_;
        if (at_ < end_ && *at_ == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        const bool longInteger = at_ - start > 308;
        bool exponent = false;
        if (at_ < end_ && *at_ == '.') {
            ++at_;
            if (!digits()) return false;
        }
        if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
            if (!digits()) return false;
            exponent = true;
        }
        return !(longInteger || exponent) || roundsToFinite(start, at_);
    }

    // From the opening quote to past the closing one.
    bool string() {
        ++at_;
        while (true) {
            while (end_ - at_ >= 8) {
                const std::uint64_t run = plainRun(at_);
                at_ += run;
                if (run < 8) break;
            }
            while (at_ < end_ && PLAIN_IN_STRING[*at_]) ++at_;
            if (at_ == end_) return false;
            const Byte byte = *at_;
            if (byte == '"') {
                ++at_;
                return true;
            }
            if (byte == '\\') {
                if (!escape()) return false;
            } else if (byte >= 0x80) {
                if (!utf8Sequence()) return false;
            } else {
                return false;  // a control character
            }
        }
    }

    // How many of the eight bytes at `at` stand for themselves in a string
    // before the first that does not (a quote, a backslash, a control
    // character or a byte of a multi-byte sequence).
    static std::uint64_t plainRun(const Byte* at) {
        constexpr std::uint64_t ONES = 0x0101010101010101u;
        constexpr std::uint64_t HIGH = 0x8080808080808080u;
        std::uint64_t word = 0;
        std::memcpy(&word, at, 8);
        const auto zeroByte = [](std::uint64_t x) { return (x - ONES) & ~x & HIGH; };
        const std::uint64_t control = (word - ONES * 0x20) & ~word & HIGH;
        const std::uint64_t stops = zeroByte(word ^ (ONES * '"')) | zeroByte(word ^ (ONES * '\\')) | control | (word & HIGH);
        return stops == 0 ? 8 : static_cast<std::uint64_t>(std::countr_zero(stops)) / 8;
    }

    bool escape() {
        ++at_;
        if (at_ == end_) return false;
        switch (*at_++) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        const int first = codeUnit();
        if (first < 0) return false;
        if (first >= 0xDC00 && first <= 0xDFFF) return false;
        if (first < 0xD800 || first > 0xDBFF) return true;
        // A high surrogate stands only before an escaped low one.
        if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
        at_ += 2;
        const int second = codeUnit();
        return second >= 0xDC00 && second <= 0xDFFF;
    }

    // The four hex digits after "\u"; -1 when they are not.
    int codeUnit() {
        if (end_ - at_ < 4) return -1;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(at_[i]);
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        at_ += 4;
        return value;
    }

    // Well-formed UTF-8 only, as in every other text the shell takes: no
    // overlong forms, no surrogates, nothing past U+10FFFF.
    bool utf8Sequence() {
        const std::string_view text(reinterpret_cast<const char*>(begin_), static_cast<std::size_t>(end_ - begin_));
        std::size_t badLength = 0;
        const std::size_t length = utf8SequenceLength(text, static_cast<std::size_t>(at_ - begin_), badLength);
        at_ += length;
        return length != 0;
    }

    const Byte* const begin_;
    const Byte* at_;
    const Byte* const end_;
    std::size_t depth_ = 0;
    std::array<std::uint64_t, JSON_CHECK_DEPTH / 64> kinds_{};  // bit set: an object
};

static_assert(JSON_CHECK_DEPTH % 64 == 0);

}  // namespace

JsonTextCheck checkJsonText(std::string_view text) {
    const auto* begin = reinterpret_cast<const Byte*>(text.data());
    return Checker(begin, begin + text.size()).run();
}

bool isJsonText(std::string_view text) {
    switch (checkJsonText(text)) {
        case JsonTextCheck::Valid: return true;
        case JsonTextCheck::Invalid: return false;
        case JsonTextCheck::TooDeep: return nlohmann::json::accept(text);
    }
    return false;
}

}  // namespace quenza::window
