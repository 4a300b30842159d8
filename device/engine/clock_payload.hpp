#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/base/bytes.hpp"

namespace quenza {

// Seconds since the epoch of a "%Y-%m-%dT%H:%M:%S[.mmm]" local time text,
// read with daylight-saving time taken as not in effect. Throws std::runtime_error.
double parseTimestampToDouble(const std::string& text);

// The zone's standard-time offset in minutes east of UTC.
std::int16_t localTimezoneOffsetMinutes();

// Six bytes: local seconds (u32 LE, from the local time text) and the offset (i16 LE).
// The two are made as a pair so that seconds + 60 * offset is the wall-clock time
// in both seasons.
Bytes buildUpdateClockPayload(std::int16_t offsetMinutes);

// "YYYY-MM-DD HH:MM:SS (UTC+h[:mm])" for the six clock bytes at `start`, or an error text.
std::string parseClockResponse(const Bytes& reply, std::size_t start);

}  // namespace quenza
