#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/base/time_texts.hpp"

// Text forms shared by every packet kind.
namespace quenza {

// NaN and the infinities become 0.
inline float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

// What a default-configured output stream writes for a float (six significant
// digits, general format), or "0.0" when it is not finite.
void appendFloatText(std::string& out, float value);
std::string floatText(float value);

// Same texts as timestampToIsoLocalMs and durationToHHMMSSmmm, without their
// per-call cost: the local date and time are formatted once per second.
void appendIsoLocalMs(std::string& out, TimePoint timePoint);
void appendDuration(std::string& out, Duration duration);

// One recording-file row, fields joined by ",".
class CsvRow {
public:
    explicit CsvRow(std::size_t capacity = 256) { text_.reserve(capacity); }

    CsvRow& time(TimePoint timePoint) {
        separate();
        appendIsoLocalMs(text_, timePoint);
        return *this;
    }
    CsvRow& duration(Duration duration) {
        separate();
        appendDuration(text_, duration);
        return *this;
    }
    CsvRow& number(std::int64_t value);
    CsvRow& unsignedNumber(std::uint64_t value);
    CsvRow& real(float value) {
        separate();
        appendFloatText(text_, value);
        return *this;
    }

    std::string take() { return std::move(text_); }

private:
    void separate() {
        if (!first_) {
            text_.push_back(',');
        }
        first_ = false;
    }

    std::string text_;
    bool first_ = true;
};

// The row written when building the real one failed: the current time, a zero
// elapsed time and `zeroColumns` (each remaining column's zero, each led by ",").
std::string fallbackRow(std::string_view zeroColumns);

}  // namespace quenza
