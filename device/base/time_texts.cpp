/*
 * Turns microsecond counts into fixed-format texts, using integer arithmetic throughout so that no
 * rounding creeps in. Both formats cut off the part below a millisecond.
 */
#include "device/base/time_texts.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quenza {

// The cast fixes the unit, because the system clock's own tick length depends on the platform.
TimePoint now() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::string timestampToIsoLocalMs(TimePoint timePoint) {
    // Floor division keeps times before 1970 on the right second.
    std::int64_t seconds = timePoint / 1'000'000;
    std::int64_t micros = timePoint % 1'000'000;
    // For -1 the division gives second 0 and remainder -1; the correction makes that second -1 and
    // 999999 microseconds, shown as .999.
    if (micros < 0) {
        micros += 1'000'000;
        seconds -= 1;
    }
    const std::time_t asTimeT = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&asTimeT, &local) == nullptr) {
        return {};
    }
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // Appends at the length strftime returned, overwriting its terminator.
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(micros / 1000));
    return text;
}

std::string nowAsIsoString() { return timestampToIsoLocalMs(now()); }

std::string durationToHHMMSSmmm(Duration duration) {
    // Work on the magnitude as unsigned so that the most negative value cannot overflow.
    const bool negative = duration < 0;
    // Negating after the conversion is well defined for unsigned values.
    const std::uint64_t micros =
        negative ? 0 - static_cast<std::uint64_t>(duration) : static_cast<std::uint64_t>(duration);
    const std::uint64_t millis = micros / 1000;
    const std::uint64_t hours = micros / 3'600'000'000ULL;
    const std::uint64_t minutes = (millis - hours * 3'600'000ULL) / 60'000;
    // Subtracts all whole minutes, hours included. For 3723004000 microseconds, millis is 3723004
    // and 62 minutes take away 3720000, leaving 3004 and so 3 seconds; the text is "01:02:03.004".
    const std::uint64_t seconds = (millis - (micros / 60'000'000ULL) * 60'000) / 1000;
    char text[64];
    std::snprintf(text, sizeof text, "%s%02llu:%02llu:%02llu.%03llu", negative ? "-" : "",
                  static_cast<unsigned long long>(hours), static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(seconds), static_cast<unsigned long long>(millis % 1000));
    return text;
}

}  // namespace quenza
