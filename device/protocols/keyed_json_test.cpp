/*
 * Holds the hand-written JSON text to the output of nlohmann's dump, which serves as the reference
 * for floats, integers, texts and whole objects. The tests append to a fresh string and compare it
 * with the dump of the same value. Some results are also pinned as literals, so a change in the
 * library's own output would be noticed too.
 */
#include "device/protocols/keyed_json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenza {
namespace {

// What the batch text used to be made with: nlohmann's compact dump.
std::string dumped(const nlohmann::json& value) {
    // The -1 asks for no indentation and the false keeps valid UTF-8 unescaped; `replace`
    // substitutes U+FFFD for invalid bytes, where the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string numberText(float value) {
    std::string out;
    appendJsonNumber(out, value);
    return out;
}

// The cases include negative zero, whose sign must survive, and both ends of the float range,
// including the smallest subnormal.
TEST(KeyedJson, FloatsAreWrittenAsTheWidenedDoubleIsDumped) {
    const float cases[] = {0.0f,
                           -0.0f,
                           0.1f,
                           3.0f,
                           -2.5f,
                           1e-7f,
                           1e20f,
                           123456789.0f,
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::lowest()};
    for (const float value : cases) {
        EXPECT_EQ(numberText(value), dumped(static_cast<double>(value))) << value;
    }
    // Widening happens before the digits are made, so the rounding error of 0.1f becomes visible
    // instead of the text being "0.1".
    EXPECT_EQ(numberText(0.1f), "0.10000000149011612");
    EXPECT_EQ(numberText(3.0f), "3.0");
    for (const float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(numberText(value), "null");
    }
}

TEST(KeyedJson, FloatsMatchTheDumpOverRandomBitPatterns) {
    // The fixed seed gives the same million patterns on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 1'000'000; ++i) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        // Random bits also produce NaNs and infinities; their reference is JSON null.
        const nlohmann::json reference = std::isfinite(value) ? nlohmann::json(static_cast<double>(value)) : nullptr;
        // Stops at the first mismatch and prints the bit pattern, which identifies the value
        // exactly where a rounded decimal might not.
        ASSERT_EQ(numberText(value), dumped(reference)) << std::bit_cast<std::uint32_t>(value);
    }
}

TEST(KeyedJson, IntegersMatchTheDump) {
    for (const std::int32_t value : {0, 1, -1, 200, 65535, std::numeric_limits<std::int32_t>::max(),
                                     std::numeric_limits<std::int32_t>::min()}) {
        std::string out;
        appendJsonNumber(out, value);
        EXPECT_EQ(out, dumped(value));
    }
}

TEST(KeyedJson, TextsAreEscapedAndRepairedAsTheDumpDoesIt) {
    // The text with a zero byte is given its length of 10, since building it from the bare literal
    // would stop at the zero. The last three cases are invalid UTF-8: a byte that can never occur,
    // a sequence cut short and a lead byte followed by an ordinary character.
    const std::string cases[] = {
        "",
        "sensorQuality",
        "2026-01-02T03:04:05.678",
        "quote \" and backslash \\",
        std::string("nul \0 byte", 10),
        "tab\tline\nreturn\rbell\x07 form\f back\b",
        "\x1f\x7f",
        "caf\xc3\xa9 \xf0\x9f\x93\x8a",
        "bad \xff byte",
        "cut \xe2\x82",
        "\xc3(",
    };
    for (const auto& text : cases) {
        std::string out;
        appendJsonText(out, text);
        EXPECT_EQ(out, dumped(text)) << text;
    }
}

TEST(KeyedJson, AnyKeyedDataIsOneObjectInKeyOrder) {
    // The keys are listed out of order on purpose, and the values cover a text that needs
    // escaping, a float that becomes null and negative and positive integers.
    const PacketData data{{"zeta", std::int32_t{-3}},
                          {"alpha", 0.1f},
                          {"ch10RawEEG", std::string("x\"y")},
                          {"ch1RawEEG", std::numeric_limits<float>::quiet_NaN()},
                          {"Upper", std::int32_t{7}}};
    std::string out;
    appendPacketDataJson(out, data);
    EXPECT_EQ(out, dumped(toJson(data)));
    EXPECT_EQ(out, R"({"Upper":7,"alpha":0.10000000149011612,"ch10RawEEG":"x\"y","ch1RawEEG":null,"zeta":-3})");

    // No members must still give both braces and no comma.
    std::string empty;
    appendPacketDataJson(empty, {});
    EXPECT_EQ(empty, "{}");
}

}  // namespace
}  // namespace quenza
