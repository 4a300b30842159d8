/*
 * Checks the float, time and JSON texts against independent results: fixed literals, a real output
 * stream, and the slower helpers whose text the fast writers must reproduce. Float values go from
 * a few literals through random bit patterns to neighbourhoods where six-digit rounding is most
 * delicate. The time tests also exercise the per-thread cache of the last formatted second, so the
 * order of their values matters.
 */
#include "device/protocols/packet_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <ctime>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/protocols/packet.hpp"

namespace quenza {
namespace {

// A new stream for each value keeps the default precision of 6 and the general format.
std::string outputStreamText(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST(PacketText, FloatTextIsTheOutputStreamsOrZeroPointZero) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.5f, "0.5"},
        {123.456789f, "123.457"},
        {1234567.0f, "1.23457e+06"},
        {0.00001f, "1e-05"},
        {-0.0f, "-0"},
        {std::numeric_limits<float>::quiet_NaN(), "0.0"},
        {std::numeric_limits<float>::infinity(), "0.0"},
        {-std::numeric_limits<float>::infinity(), "0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floatText(c.value), c.text) << c.text;
    }
}

TEST(PacketText, FloatTextMatchesTheOutputStreamOverRandomBitPatterns) {
    // The fixed seed makes a failure repeatable. Each 32-bit pattern is one float, and about 1 in
    // 256 is NaN or infinite and skipped.
    std::mt19937 random(2024);
    for (int i = 0; i < 1'000'000; ++i) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        if (std::isfinite(value)) {
            ASSERT_EQ(floatText(value), outputStreamText(value)) << std::bit_cast<std::uint32_t>(value);
        }
    }
}

TEST(PacketText, FloatTextMatchesTheOutputStreamNearRoundingTiesAndPowersOfTen) {
    std::vector<float> values;
    // 1e-45 rounds to the smallest subnormal, and 1e38 is the largest power of ten a float can
    // hold.
    for (int e = -45; e <= 38; ++e) {
        const float power = std::strtof(("1e" + std::to_string(e)).c_str(), nullptr);
        float below = power;
        float above = power;
        // Step 0 adds the power itself twice; 31 neighbours on each side follow. From 1e-45 the
        // lower walk reaches zero and stays there.
        for (int step = 0; step < 32; ++step) {
            values.push_back(below);
            values.push_back(above);
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, INFINITY);
        }
    }
    // Seven significant digits ending in 5: exact ties and their neighbours.
    for (const float tie : {1234565.0f, 1234575.0f, 9999995.0f, 0.5f, 2.5e-5f, 1.0000005f, 999999.5f, 99999.95f,
                            8388607.5f, 123456.5f, 0.0001234565f}) {
        // 1234565 is held exactly and scales to 123456.5, a true tie that the exact path must
        // settle. Its lower neighbour 1234564.875 scales to 123456.4875, which the fast path
        // rounds itself.
        values.push_back(tie);
        values.push_back(std::nextafter(tie, 0.0f));
        values.push_back(std::nextafter(tie, INFINITY));
        values.push_back(-tie);
    }
    // Crosses the change of notation: 999999 stays plain, while 1000000 becomes 1e+06.
    for (std::int32_t integer = 999'000; integer < 1'001'000; ++integer) {
        values.push_back(static_cast<float>(integer));
    }
    // The smallest subnormal goes to the exact path; the other two are the ends of the normal
    // range.
    values.push_back(std::numeric_limits<float>::denorm_min());
    values.push_back(std::numeric_limits<float>::max());
    values.push_back(std::numeric_limits<float>::min());
    for (const float value : values) {
        ASSERT_EQ(floatText(value), outputStreamText(value)) << std::bit_cast<std::uint32_t>(value);
    }
}

TEST(PacketText, TimeTextsMatchTheEngineHelpers) {
    // The second and third 1.7e15 values show a cached second giving way to the next. -1 must
    // floor to second -1 with 999 ms, not truncate to second 0. The minimum takes the uncached
    // branch, and 100 hours needs a third hour digit.
    const std::int64_t cases[] = {0,
                                  999,
                                  1'700'000'000'123'456,
                                  1'700'000'000'999'999,
                                  1'700'000'001'000'000,
                                  -1,
                                  -1'500'000,
                                  3'600'000'000'000,
                                  100 * 3'600'000'000LL + 59'999'999,
                                  std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max()};
    for (const std::int64_t value : cases) {
        std::string time;
        appendIsoLocalMs(time, value);
        EXPECT_EQ(time, timestampToIsoLocalMs(value)) << value;
        std::string duration;
        appendDuration(duration, value);
        EXPECT_EQ(duration, durationToHHMMSSmmm(value)) << value;
    }
}

// Sets TZ for one test and puts the previous zone back.
class ZoneForTest {
public:
    explicit ZoneForTest(const char* zone) {
        // Copied at once, since setenv may invalidate the text getenv points to.
        if (const char* previous = std::getenv("TZ")) {
            previous_ = previous;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneForTest() {
        setenv("TZ", previous_.c_str(), 1);
        tzset();
    }

private:
    // Also what the destructor sets when TZ had no value.
    std::string previous_ = "UTC";
};

TEST(PacketText, TimeTextFollowsTheLocalZoneAcrossADaylightSavingChange) {
    const ZoneForTest zone("Europe/Berlin");
    // Clocks went forward at 2023-03-26 01:00 UTC.
    for (std::int64_t second = 1'679'792'390; second < 1'679'792'410; ++second) {
        // The first value formats a new second, the other reuses the cached text. The range covers
        // ten seconds on each side of the change.
        for (const std::int64_t micros : {std::int64_t{0}, std::int64_t{999'999}}) {
            const std::int64_t value = second * 1'000'000 + micros;
            std::string time;
            appendIsoLocalMs(time, value);
            EXPECT_EQ(time, timestampToIsoLocalMs(value)) << value;
        }
    }
    std::string time;
    appendIsoLocalMs(time, 1'679'792'400'000'000);
    EXPECT_EQ(time, "2023-03-26T03:00:00.000");
}

TEST(PacketText, FallbackRowIsNowThenZeroElapsed) {
    const std::string row = fallbackRow(",0,0.0");
    // The current time cannot be predicted, so only its width of 23 characters is checked.
    EXPECT_EQ(row.size(), std::string("2026-01-01T00:00:00.000,00:00:00.000,0,0.0").size());
    EXPECT_EQ(row.substr(23), ",00:00:00.000,0,0.0");
}

TEST(PacketData, JsonWidensFloatsAndSortsKeys) {
    const PacketData data{{"zeta", std::int32_t{-3}}, {"alpha", 0.1f}, {"ch10RawEEG", std::string("x")}};
    // 0.1f is not exactly 0.1, and widening it to double makes the difference visible in the
    // digits.
    EXPECT_EQ(toJson(data).dump(), R"({"alpha":0.10000000149011612,"ch10RawEEG":"x","zeta":-3})");
}

TEST(PacketData, ReadersTreatMissingKeysAsZeroAndRefuseOtherKinds) {
    const PacketData data{{"f", 1.5f}, {"i", std::int32_t{4}}};
    EXPECT_EQ(readFloat(data, "f"), 1.5f);
    EXPECT_EQ(readInt(data, "i"), 4);
    EXPECT_EQ(readFloat(data, "missing"), 0.0f);
    EXPECT_EQ(readInt(data, "missing"), 0);
    EXPECT_THROW(readInt(data, "f"), std::bad_variant_access);
    EXPECT_THROW(readFloat(data, "i"), std::bad_variant_access);
}

}  // namespace
}  // namespace quenza
