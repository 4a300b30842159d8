#pragma once

#include <cstdint>
#include <string>

namespace quenza {

// Microseconds since the Unix epoch on the system clock.
using TimePoint = std::int64_t;
// Signed microseconds.
using Duration = std::int64_t;

TimePoint now();

// Local time as "%Y-%m-%dT%H:%M:%S.mmm", no zone designator.
std::string timestampToIsoLocalMs(TimePoint timePoint);

std::string nowAsIsoString();

// "HH:MM:SS.mmm"; hours are not reduced modulo 24. Negative durations get a
// leading "-" (interpolated packets can precede the recording start).
std::string durationToHHMMSSmmm(Duration duration);

}  // namespace quenza
