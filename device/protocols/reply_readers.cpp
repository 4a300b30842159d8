/*
 * Picks single values out of command replies by fixed byte position, judges them against limits,
 * and compares dotted version texts. The readers check the length before they index, and the
 * threshold checks are written to take the -1 that a short reply yields. The functions keep no
 * state between calls.
 */
#include "device/protocols/reply_readers.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "device/logging/log.hpp"

namespace quenza {

int extractCurrentBatteryLevel(const Bytes& reply) { return reply.size() < 10 ? -1 : reply[9]; }

// The count sits one byte after the battery level, so a ten-byte reply yields a level but still -1
// here.
int extractCurrentDeviceCount(const Bytes& reply) { return reply.size() < 11 ? -1 : reply[10]; }

bool commandIsEnabled(const Bytes& reply) { return reply.size() >= 10 && reply[9] == 1; }

// The -1 of a short reply falls below the limit and needs no test of its own.
bool deviceHasMinimumBatteryLevel(int level) { return level >= 20; }

// True for 0 and 1. The -1 has to be excluded by name, or a missing answer would pass as a low
// count.
bool deviceHasMaxDeviceCount(int count) { return count != -1 && count < 2; }

Bytes buildCommandWithPayload(const Bytes& command, const Bytes& payload) {
    Bytes result(command);
    result.insert(result.end(), payload.begin(), payload.end());
    return result;
}

std::string extractVersionStringFromResponse(const Bytes& reply) {
    if (reply.size() <= 8) {
        log::info("Response too short to contain version string");
        return {};
    }
    std::string version;
    for (std::size_t i = 8; i < reply.size(); ++i) {
        if (reply[i] >= 32 && reply[i] <= 126) {
            version.push_back(static_cast<char>(reply[i]));
        }
    }
    return version;
}

void logHexResponse(const Bytes& reply) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string line = "Response (hex): ";
    line.reserve(line.size() + reply.size() * 3);
    for (const std::uint8_t byte : reply) {
        line.push_back(digits[byte >> 4]);
        line.push_back(digits[byte & 0x0F]);
        line.push_back(' ');
    }
    log::info(line);
}

namespace {

// Reads a field the way std::stoi does (leading blanks, a sign, digits up to
// the first other character); no number or out of range gives 0.
long long readVersionField(const std::string& field) {
    // strtol sets errno on a range error but does not clear it on success, so a stale ERANGE would
    // turn a good field into 0.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(field.c_str(), &end, 10);
    // The int limits matter where long is wider than int: 99999999999 fits a 64-bit long but still
    // gives 0.
    if (end == field.c_str() || errno == ERANGE || value > INT_MAX || value < INT_MIN) {
        return 0;
    }
    return value;
}

std::vector<long long> versionFields(const std::string& text) {
    std::vector<long long> fields;
    std::size_t start = 0;
    // A trailing dot adds no field, while an empty one in the middle counts as 0: "1." gives {1}
    // and "1..2" gives {1, 0, 2}.
    while (start < text.size()) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string::npos) {
            dot = text.size();
        }
        fields.push_back(readVersionField(text.substr(start, dot - start)));
        start = dot + 1;
    }
    return fields;
}

}  // namespace

int compareVersionStrings(const std::string& a, const std::string& b) {
    std::vector<long long> left = versionFields(a);
    std::vector<long long> right = versionFields(b);
    const std::size_t length = std::max(left.size(), right.size());
    // Padding the shorter list with zeros makes "1.2" equal to "1.2.0".
    left.resize(length, 0);
    right.resize(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}

}  // namespace quenza
