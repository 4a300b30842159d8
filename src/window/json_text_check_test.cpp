/*
 * Holds the one-pass JSON checker to the answers of nlohmann::json::accept. A fixed table covers
 * the rules one by one, generated texts cover the nesting limit and the eight-byte runs, and
 * random edits of realistic texts look for disagreements nobody listed. The table states its
 * expected answers, while the generated and mutated texts take theirs from nlohmann at run time.
 * The helpers at the top build numbers at the edge of the double range and make failing bytes
 * readable.
 */
#include "src/window/json_text_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/base/utf8_text.hpp"

namespace quenza::window {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the enum's own
// namespace and outside the anonymous one.
void PrintTo(JsonTextCheck result, std::ostream* out) {
    *out << (result == JsonTextCheck::Valid ? "Valid" : result == JsonTextCheck::Invalid ? "Invalid" : "TooDeep");
}

namespace {

using namespace std::string_literals;

// Steps from one sequence to the next. A length of 0 marks a malformed sequence and must end the
// walk, since the position would not move any more. An empty text counts as well formed.
bool wellFormedUtf8(const std::string& text) {
    for (std::size_t at = 0, bad = 0; at < text.size();) {
        const std::size_t length = utf8SequenceLength(text, at, bad);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// The bytes as a C string literal would spell them, for failure messages.
std::string escaped(const std::string& text) {
    std::string out;
    // The unsigned type matters: a negative char would be widened with its sign and print as
    // ffffff80 instead of 80. The backslash is written in hex too, so that one in the output
    // always begins an escape.
    for (const unsigned char byte : text) {
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out.push_back(static_cast<char>(byte));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        }
    }
    return out;
}

// All digits of a whole double, as glibc prints them.
std::string wholeDigits(double value) {
    // The largest double has 309 digits, so the buffer has room to spare.
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// Adds two non-negative whole numbers digit by digit from the right, since no built-in integer
// holds 309 digits. For "95" and "7" it puts down 2 and carries 1, then puts down 0 and carries 1,
// and the carry alone keeps the loop going for the last digit: "102".
std::string decimalSum(const std::string& a, const std::string& b) {
    std::string sum;
    int carry = 0;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; ++i) {
        const int digit = carry + (i < a.size() ? a[a.size() - 1 - i] - '0' : 0) + (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
        sum.insert(sum.begin(), static_cast<char>('0' + digit % 10));
        carry = digit / 10;
    }
    return sum;
}

// The largest double, and the point halfway from it to 2^1024 from where
// strtod rounds to infinity (an even number: its last digit is not 0).
const std::string DBL_MAX_DIGITS = wholeDigits(std::numeric_limits<double>::max());
// Doubles just below 2^1024 lie 2^971 apart, so half a step is 2^970. A value exactly halfway is a
// tie, which rounds away from the largest double and so to infinity.
const std::string HALFWAY_TO_INFINITY = decimalSum(DBL_MAX_DIGITS, wholeDigits(std::ldexp(1.0, 970)));
// The largest whole number that still rounds down to a finite double. Lowering the last digit
// needs no borrow, because that digit is not 0.
const std::string HALFWAY_LESS_ONE =
    HALFWAY_TO_INFINITY.substr(0, HALFWAY_TO_INFINITY.size() - 1) + static_cast<char>(HALFWAY_TO_INFINITY.back() - 1);

// The inner text stands once in the middle. An empty closing string gives a text whose containers
// are never closed.
std::string nested(const std::string& open, const std::string& inner, const std::string& close, std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(JsonTextCheck, AcceptsWhatNlohmannAcceptsCaseByCase) {
    constexpr bool valid = true;
    constexpr bool invalid = false;
    const struct {
        // Entries that contain a NUL byte need the s suffix, because a string built from a plain
        // literal would stop at the first NUL.
        std::string text;
        // The magnitude rows sit on both sides of the checker's shortcut. "1e308" has magnitude 1
        // + 308 = 309 and is converted to find out, "1e309" reaches 310 and is refused outright,
        // and "0.00001e314" also comes to -4 + 314 = 310.
        bool accepted;
    } cases[] = {
        // Values and structure.
        {"[]", valid},
        {"{}", valid},
        {" \t\r\n[ ]\n ", valid},
        {"[1,2,{\"a\":[true,false,null]},\"x\"]", valid},
        {"{\"a\":{\"b\":{}},\"c\":[[]]}", valid},
        {"0", valid},
        {"\"\"", valid},
        {"true", valid},
        {"null", valid},
        {"", invalid},
        {"   ", invalid},
        {"\n\t\r", invalid},
        {"[", invalid},
        {"]", invalid},
        {"{", invalid},
        {"[1", invalid},
        {"[1,]", invalid},
        {"[,1]", invalid},
        {"[1 2]", invalid},
        {"{\"a\"}", invalid},
        {"{\"a\":}", invalid},
        {"{\"a\":1,}", invalid},
        {"{\"a\" 1}", invalid},
        {"{a:1}", invalid},
        {"{1:2}", invalid},
        {"[}", invalid},
        {"{]", invalid},
        {"[1] [2]", invalid},
        {"[1]x", invalid},
        {"[1]\x01", invalid},
        {"1 2", invalid},
        {"tru", invalid},
        {"nul", invalid},
        {"True", invalid},
        {"nulll", invalid},
        {"NaN", invalid},
        {"Infinity", invalid},
        {"'a'", invalid},
        {"[1]//c", invalid},
        {"/*c*/[1]", invalid},
        {"[\f1]", invalid},
        // A byte order mark is skipped at the very start only.
        {"\xEF\xBB\xBF[1]", valid},
        {"\xEF\xBB[1]", invalid},
        {"\xEF", invalid},
        {" \xEF\xBB\xBF[1]", invalid},
        {"\xEF\xBB\xBF\xEF\xBB\xBF[1]", invalid},
        // A NUL byte outside strings ends the text.
        {"[1]\0garbage"s, valid},
        {"1\0"s, valid},
        {"[1,\0]"s, invalid},
        {"\0"s, invalid},
        // Numbers, by the grammar.
        {"-0", valid},
        {"-0.0e-0", valid},
        {"1.5E+3", valid},
        {"12e3", valid},
        {"-", invalid},
        {"01", invalid},
        {"-01", invalid},
        {"00", invalid},
        {"1.", invalid},
        {"1.e5", invalid},
        {".5", invalid},
        {"1e", invalid},
        {"1e+", invalid},
        {"1E-", invalid},
        {"+1", invalid},
        {"0x1", invalid},
        {"1.5.2", invalid},
        {"--1", invalid},
        {"[-]", invalid},
        // Numbers, by magnitude: nlohmann refuses those strtod makes infinite.
        {"18446744073709551616", valid},
        {"-9223372036854775809", valid},
        {"1e-400", valid},
        {"0e999999999999999999999", valid},
        {"0.000000e400", valid},
        {"-0.0e99999", valid},
        {"1e308", valid},
        {"10e307", valid},
        {"0.1e309", valid},
        {"1.7976931348623157e308", valid},
        {"-1.7976931348623158e308", valid},
        {DBL_MAX_DIGITS, valid},
        {HALFWAY_LESS_ONE, valid},
        {"1000e-3" + std::string(400, '0'), valid},
        {"0." + std::string(400, '0') + "1e400", valid},
        {"1e309", invalid},
        {"-1e309", invalid},
        {"[1e400]", invalid},
        {"1.7976931348623159e308", invalid},
        {"0.00001e314", invalid},
        {"1e99999999999999999999999999", invalid},
        {HALFWAY_TO_INFINITY, invalid},
        {DBL_MAX_DIGITS + "0", invalid},
        {"-" + HALFWAY_TO_INFINITY + ".0", invalid},
        // Escapes.
        {R"(["\" \\ \/ \b \f \n \r \t"])", valid},
        {R"("\u0000")", valid},
        {R"("\u00e9\uFFFF\uabCD")", valid},
        {R"("\uD83D\uDE00")", valid},
        {R"("\udbff\udfff")", valid},
        {R"("\x")", invalid},
        {R"("\a")", invalid},
        {R"("\U0041")", invalid},
        {R"("\u12")", invalid},
        {R"("\u12G4")", invalid},
        {R"("\)", invalid},
        {R"("\uD800")", invalid},
        {R"("\uD800x")", invalid},
        {R"("\uDBFF\u0041")", invalid},
        {R"("\uD800\uD800")", invalid},
        {R"("\uD800\n")", invalid},
        {R"("\uD800\")", invalid},
        {R"("\uDC00")", invalid},
        {R"("\uDFFF\uD800")", invalid},
        // Bytes in strings.
        {"\"\x7f\"", valid},
        {"\"\xc2\x80\xc3\xa9\xe2\x82\xac\xef\xbf\xbf\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"", valid},
        {"\"\xed\x9f\xbf\xee\x80\x80\"", valid},
        {"\"abc", invalid},
        {"\"\x01\"", invalid},
        {"\"\x1f\"", invalid},
        {"\"\t\"", invalid},
        {"\"\n\"", invalid},
        {"\"a\0b\""s, invalid},
        {"\"\x80\"", invalid},
        {"\"\xbf\"", invalid},
        {"\"\xc0\x80\"", invalid},
        {"\"\xc1\xbf\"", invalid},
        {"\"\xe0\x80\xaf\"", invalid},
        {"\"\xe0\x9f\xbf\"", invalid},
        {"\"\xed\xa0\x80\"", invalid},
        {"\"\xed\xbf\xbf\"", invalid},
        {"\"\xf0\x8f\xbf\xbf\"", invalid},
        {"\"\xf4\x90\x80\x80\"", invalid},
        {"\"\xf5\x80\x80\x80\"", invalid},
        {"\"\xff\"", invalid},
        {"\"\xc3\"", invalid},
        {"\"\xe2\x82\"", invalid},
        {"\"\xf0\x9f\x98\"", invalid},
        {"\"\xe2\x82\x41\"", invalid},
        {"[\xc3\xa9]", invalid},
    };
    for (const auto& each : cases) {
        // Settles the table against nlohmann first. If the two differ, the expectation is wrong
        // for this library, and the test stops before the checker is blamed for it.
        ASSERT_EQ(nlohmann::json::accept(each.text), each.accepted) << "nlohmann differs: " << escaped(each.text);
        EXPECT_EQ(checkJsonText(each.text), each.accepted ? JsonTextCheck::Valid : JsonTextCheck::Invalid)
            << escaped(each.text);
    }
}

TEST(JsonTextCheck, NestingIsFollowedToTheLimitAndDeeperTextIsLeftUndecided) {
    const std::string object = "{\"k\":";
    // Arrays and objects in turn, so that every level's kind is remembered.
    std::string mixedOpen;
    std::string mixedClose;
    // Every third level is an object. As 64 is not a multiple of 3, the pattern starts at a
    // different point in neighbouring 64-bit words of the checker's record, so reading the wrong
    // word shows up.
    for (std::size_t i = 0; i < JSON_CHECK_DEPTH; ++i) {
        mixedOpen += i % 3 == 0 ? object : "[";
        // Closers go in at the front, because the container opened last has to be closed first.
        mixedClose.insert(0, i % 3 == 0 ? "}" : "]");
    }
    std::string wrongKind = mixedOpen + "1" + mixedClose;
    // The last closer belongs to level 0, so the 65th from the end belongs to level 64, the first
    // one kept in the second word. 64 % 3 is 1, which makes it an array, and its "]" becomes "}".
    wrongKind[wrongKind.size() - 65] = wrongKind[wrongKind.size() - 65] == '}' ? ']' : '}';
    const struct {
        std::string text;
        JsonTextCheck result;
    } cases[] = {
        {nested("[", "", "]", JSON_CHECK_DEPTH), JsonTextCheck::Valid},
        {nested(object, "1", "}", JSON_CHECK_DEPTH), JsonTextCheck::Valid},
        {mixedOpen + "1" + mixedClose, JsonTextCheck::Valid},
        {wrongKind, JsonTextCheck::Invalid},
        {nested("[", "", "]", JSON_CHECK_DEPTH) + "]", JsonTextCheck::Invalid},
        {nested("[", "", "]", JSON_CHECK_DEPTH + 1), JsonTextCheck::TooDeep},
        {nested(object, "1", "}", JSON_CHECK_DEPTH + 1), JsonTextCheck::TooDeep},
        {nested("[", "", "]", 100'000), JsonTextCheck::TooDeep},
        {nested("[", "", "", JSON_CHECK_DEPTH + 1), JsonTextCheck::TooDeep},
        // A fault before the limit is a fault.
        {"[1 " + nested("[", "", "]", JSON_CHECK_DEPTH + 1), JsonTextCheck::Invalid},
        {nested("[", "", "", JSON_CHECK_DEPTH), JsonTextCheck::Invalid},
    };
    for (const auto& each : cases) {
        // Only the start of the text is printed, as the longest one has 200,000 bytes.
        EXPECT_EQ(checkJsonText(each.text), each.result) << each.text.substr(0, 40) << "... " << each.text.size() << " bytes";
        // TooDeep is no verdict on the text, so there is nothing to compare with nlohmann in that
        // case.
        if (each.result != JsonTextCheck::TooDeep) {
            EXPECT_EQ(nlohmann::json::accept(each.text), each.result == JsonTextCheck::Valid);
        }
        // Deeper text is decided as well, by the checker without a limit.
        EXPECT_EQ(isJsonText(each.text), nlohmann::json::accept(each.text)) << each.text.size() << " bytes";
    }
}

TEST(JsonTextCheck, EveryByteCountsWhereverItStandsInALongStringOrNumber) {
    // Long runs are read eight bytes at a time: each byte that matters is put
    // at every offset of a run, before and after the word boundaries.
    const std::vector<std::string> inString = {"\"", "\\", "\\n", "\x00"s, "\x01", "\x1f", " ", "\x7f",
                                               "\x80", "\xc3\xa9", "\xc3", "\xed\xa0\x80", "\xff", "\xf4\x8f\xbf\xbf"};
    // The slash and the colon are the ASCII neighbours of 0 and 9, and \xb9 is the digit 9 with
    // its high bit set. A digit test that is off by one or ignores the high bit would let them
    // through. The empty piece leaves a plain valid number.
    const std::vector<std::string> inNumber = {"", ".", "e", "E5", "-", "+", "x", ":", "/", "\x00"s, "0", " ", ",", "\xb9"};
    std::vector<std::string> texts;
    // Twenty offsets reach past two full runs of eight and into the bytes that are read singly.
    for (std::size_t offset = 0; offset < 20; ++offset) {
        for (const auto& piece : inString) {
            // The run starts right after the quote, so offset 7 is the last byte of the first run
            // and offset 8 the first byte of the second.
            texts.push_back("[\"" + std::string(offset, 'a') + piece + std::string(20 - offset, 'b') + "\"]");
        }
        for (const auto& piece : inNumber) {
            // The leading 1 belongs to the run, so here offset 7 already opens the second one. The
            // piece "e" also tests the range: at offset 18 it leaves the exponent 33, which is
            // accepted, and at offset 17 it leaves 333, which is too large for a double.
            texts.push_back("[1" + std::string(offset, '2') + piece + std::string(20 - offset, '3') + "]");
            // Puts the same pieces into a fraction. The closing e7 makes a second exponent, and so
            // a fault, of any piece that brings its own.
            texts.push_back("[0." + std::string(offset, '4') + piece + std::string(20 - offset, '5') + "e7]");
        }
    }
    for (const auto& text : texts) {
        EXPECT_EQ(checkJsonText(text), nlohmann::json::accept(text) ? JsonTextCheck::Valid : JsonTextCheck::Invalid)
            << escaped(text);
    }
}

// Two KR28 packets as the library's batch writer renders them, the second a
// sensor-quality one.
const std::string KR28_BATCH =
    R"([{"bluetoothTimestamp":"2026-03-01T10:00:00.123","ch10RawEEG":301.0,"ch11RawEEG":-4411.02978515625)"
    R"(,"ch12RawEEG":10000000.0,"ch1RawEEG":-12.345600128173828,"ch2RawEEG":1532.77001953125)"
    R"(,"ch3RawEEG":-20411.900390625,"ch4RawEEG":0.0001230000052601099,"ch5RawEEG":7.500000265281415e-08)"
    R"(,"ch6RawEEG":-3.25,"ch7RawEEG":19876.5,"ch8RawEEG":88.125,"ch9RawEEG":-0.5,"checksum":5123)"
    R"(,"counter":41,"csvCumulativeCounter":30617,"drl":1893.0999755859375,"epochTimestamp":"00:01:01.234")"
    R"(,"eventId":0,"featureStatus":1,"lslCumulativeCounter":30617,"ref":2047.52001953125})"
    R"(,{"bluetoothTimestamp":"2026-03-01T10:00:00.125","ch10RawEEG":-301.0,"ch11RawEEG":4411.02978515625)"
    R"(,"ch12RawEEG":-10000000.0,"ch1RawEEG":12.345600128173828,"ch2RawEEG":-1532.77001953125)"
    R"(,"ch3RawEEG":20411.900390625,"ch4RawEEG":-0.0001230000052601099,"ch5RawEEG":-7.500000265281415e-08)"
    R"(,"ch6RawEEG":3.25,"ch7RawEEG":-19876.5,"ch8RawEEG":-88.125,"ch9RawEEG":0.5,"checksum":5123)"
    R"(,"counter":42,"csvCumulativeCounter":30618,"drl":1893.0999755859375,"epochTimestamp":"00:01:01.236")"
    R"(,"eventId":0,"featureStatus":1,"lslCumulativeCounter":30618,"packetType":"sensorQuality")"
    R"(,"ref":2047.52001953125}])";

// Texts as the library writes them: batches, a command reply, and strings
// and numbers at the edges of the rules.
const std::vector<std::string>& seeds() {
    // Each seed is valid JSON before it is edited, so a refused mutant owes its fault to the
    // edits. The list is static and built once, which lets the function return a reference.
    static const std::vector<std::string> texts = {
        KR28_BATCH,
        R"([{"z":1,"a":1.50,"t":"2026-03-01T10:00:00.123"}])",
        R"({"commandType":"getDeviceInfo","status":"ok","values":{"firmware":"2.4.1","serial":"KR-0042"}})",
        "[\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\",\"\\u00e9\\uD83D\\uDE00\\n\\\"\\\\\\/\\b\\f\\r\\t\"]",
        "[1.7976931348623157e308,-0,0.5e-3,1e308,18446744073709551616,-12.25E+2,0]",
        "{\"a\":[{\"b\":[true,false,null]},{}],\"c\":\"\"}",
    };
    return texts;
}

// One random edit: a flipped bit, a byte or token put in, or bytes taken out
// or repeated.
void mutate(std::string& text, std::mt19937& random) {
    static const std::vector<std::string> pieces = {
        "[", "]", "{", "}", ":", ",", "\"", "\\", "-", "+", ".", "0", "1", "9", "e", "E", "t", "u", "/", " ", "\n",
        "\x00"s, "\x01", "\x1f", "\x7f", "\x80", "\xbf", "\xc0", "\xc2", "\xe0", "\xed", "\xef", "\xf0", "\xf4", "\xf5",
        "\xff", "\\u", "\\uD800", "\\uDC00", "e308", "e309", "e-400", "true", "null", "\xEF\xBB\xBF", "\xed\xa0\x80"};
    // With 0 this picks an existing byte and needs a non-empty text, or it would divide by zero.
    // With 1 it may also pick the end, which suits an insertion and works on an empty text.
    const auto at = [&](std::size_t extra) { return random() % (text.size() + extra); };
    switch (random() % 5) {
        case 0:
            if (!text.empty()) text[at(0)] ^= static_cast<char>(1u << (random() % 8));
            break;
        case 1:
            // Takes only the first byte of the piece, so the length stays the same and a longer
            // token or UTF-8 sequence is cut short.
            if (!text.empty()) text[at(0)] = pieces[random() % pieces.size()][0];
            break;
        case 2:
            text.insert(at(1), pieces[random() % pieces.size()]);
            break;
        case 3:
            if (!text.empty()) {
                const std::size_t from = at(0);
                // May ask for more bytes than are left, in which case erase stops at the end of
                // the text.
                text.erase(from, 1 + random() % 4);
            }
            break;
        default:
            if (!text.empty()) {
                const std::size_t from = at(0);
                // Repeats up to 16 bytes at a random place. The piece is a copy, so inserting into
                // the same string does not disturb it.
                text.insert(at(1), text.substr(from, 1 + random() % 16));
            }
            break;
    }
}

TEST(JsonTextCheck, AgreesWithNlohmannOnMutatedLibraryTexts) {
    // A fixed seed, so that a mismatch comes back on the next run.
    std::mt19937 random(8259);
    constexpr int MUTANTS = 100'000;
    int acceptedCount = 0;
    int mismatches = 0;
    for (int i = 0; i < MUTANTS; ++i) {
        std::string text = seeds()[static_cast<std::size_t>(i) % seeds().size()];
        // One to three edits keep a fair share of the mutants valid. They add at most 48 bytes to
        // a shallow seed, which is far too little to reach the depth limit.
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int edit = 0; edit < edits; ++edit) mutate(text, random);
        const bool expected = nlohmann::json::accept(text);
        const JsonTextCheck result = checkJsonText(text);
        // TooDeep would count as a mismatch here, whatever nlohmann answers.
        if (result != (expected ? JsonTextCheck::Valid : JsonTextCheck::Invalid)) {
            // Prints the first five mismatches only. The rest are just counted and still fail the
            // test below.
            if (++mismatches <= 5) ADD_FAILURE() << "nlohmann " << (expected ? "accepts" : "refuses") << ": " << escaped(text);
        }
        // What passes the check needs no UTF-8 pass of its own.
        if (result == JsonTextCheck::Valid) {
            ++acceptedCount;
            EXPECT_TRUE(wellFormedUtf8(text)) << escaped(text);
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Enough of both kinds for the comparison to mean something.
    EXPECT_GT(acceptedCount, MUTANTS / 20);
    // With 100,000 mutants, the two bounds ask for more than 5,000 and fewer than 50,000 accepted
    // texts. Seeds or edits that change the balance may need other bounds.
    EXPECT_LT(acceptedCount, MUTANTS / 2);
}

}  // namespace
}  // namespace quenza::window
