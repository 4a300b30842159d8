/*
 * Turns a window of KR28 frames into quality words for Ref, DRL and each EEG channel. For a frame,
 * countClipping takes the raw values and addValues the scaled ones; decide then reads the
 * collected counts, extremes and lists. Because decide changes nothing, reset has to be called
 * before the next window or the old statistics carry over. A bad Ref/DRL pair overrides the
 * channels and marks them all bad.
 */
#include "device/protocols/signal_quality.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace quenza {

namespace {

constexpr float REF_CLIP_HIGH = 4095.0f;
constexpr float REF_CLIP_LOW = 0.0f;
constexpr float CHANNEL_CLIP_HIGH = 8388607.0f;   // 2^23 - 1
constexpr float CHANNEL_CLIP_LOW = -8388608.0f;   // -2^23
constexpr float CLIPPED_SHARE_BAD = 0.25f;

// Both limits count as clipped, so a reading of exactly 0 or 4095 does too.
bool refClipped(float value) { return value >= REF_CLIP_HIGH || value <= REF_CLIP_LOW; }

bool channelClipped(float value) { return value >= CHANNEL_CLIP_HIGH || value <= CHANNEL_CLIP_LOW; }

// The count must not be 0; both uses in decide check that first. The limit is inclusive: 125
// clipped of 500 is 0.25 and already bad.
bool mostlyClipped(std::uint64_t clipped, std::uint64_t count) {
    return static_cast<float>(clipped) / static_cast<float>(count) >= CLIPPED_SHARE_BAD;
}

// Called with means up to 1000, since decide handles larger ones itself; 600 to 1000 is therefore
// acceptable.
const char* refDrlWord(double meanDifference) {
    if (meanDifference < 300.0) {
        return SIGNAL_QUALITY_BEST;
    }
    if (meanDifference < 600.0) {
        return SIGNAL_QUALITY_GOOD;
    }
    return SIGNAL_QUALITY_ACCEPTABLE;
}

// The range the channel swept in the window, which is what the interface
// shows the word for.
const char* channelWord(float range) {
    if (range <= 80.0f) {
        return SIGNAL_QUALITY_BEST;
    }
    if (range <= 180.0f) {
        return SIGNAL_QUALITY_GOOD;
    }
    if (range <= 280.0f) {
        return SIGNAL_QUALITY_ACCEPTABLE;
    }
    return SIGNAL_QUALITY_BAD;
}

}  // namespace

std::string toJson(const SignalQualityUpdate& update) {
    nlohmann::json object = nlohmann::json::object();
    object["refQuality"] = update.refQuality;
    object["drlQuality"] = update.drlQuality;
    for (std::size_t j = 0; j < KR28_EEG_CHANNELS; ++j) {
        object["ch" + std::to_string(j + 1) + "Quality"] = update.channelQualities[j];
    }
    return object.dump();
}

void SignalQualityWindow::countClipping(const ProtocolKR28DataPacket& raw) {
    refClipCount += refClipped(raw.ref) ? 1 : 0;
    drlClipCount += refClipped(raw.drl) ? 1 : 0;
    for (std::size_t j = 0; j < KR28_EEG_CHANNELS; ++j) {
        channelClipCounts[j] += channelClipped(raw.channels[j]) ? 1 : 0;
    }
    ++statsPacketCount;
}

void SignalQualityWindow::addValues(const ProtocolKR28DataPacket& scaled) {
    for (std::size_t j = 0; j < KR28_EEG_CHANNELS; ++j) {
        const float value = scaled.channels[j];
        // One infinite sample would otherwise stretch the channel's range for the rest of the
        // window.
        if (std::isfinite(value)) {
            auto& [minimum, maximum] = channelMinMax[j];
            minimum = std::min(minimum, value);
            maximum = std::max(maximum, value);
        }
    }
    if (std::isfinite(scaled.ref)) {
        refValues.push_back(scaled.ref);
    }
    if (std::isfinite(scaled.drl)) {
        drlValues.push_back(scaled.drl);
    }
}

SignalQualityUpdate SignalQualityWindow::decide() const {
    SignalQualityUpdate update;
    const std::size_t n = refValues.size();
    // The empty test stands first so that the shares below never divide by 0. Ref and DRL values
    // are paired by index, so lists of unequal length cannot be compared and count as bad.
    bool allBad = n == 0 || drlValues.size() != n || mostlyClipped(refClipCount, n) || mostlyClipped(drlClipCount, n);
    double sum = 0.0;
    for (std::size_t i = 0; !allBad && i < n; ++i) {
        const float difference = std::fabs(refValues[i] - drlValues[i]);
        // Two finite floats of opposite sign can still differ by more than a float holds.
        if (!std::isfinite(difference)) {
            allBad = true;
        }
        sum += difference;
    }
    // With allBad set the list may be empty, so the division is skipped.
    const double mean = allBad ? 0.0 : sum / static_cast<double>(n);
    if (allBad || mean > 1000.0) {
        update.refQuality = update.drlQuality = SIGNAL_QUALITY_BAD;
        update.channelQualities.fill(SIGNAL_QUALITY_BAD);
        return update;
    }
    update.refQuality = update.drlQuality = refDrlWord(mean);
    for (std::size_t j = 0; j < KR28_EEG_CHANNELS; ++j) {
        const auto [minimum, maximum] = channelMinMax[j];
        // A window without one finite sample keeps minimum above maximum.
        const bool noSignal = minimum > maximum;
        const bool clipped = statsPacketCount > 0 && mostlyClipped(channelClipCounts[j], statsPacketCount);
        // The clipping test is needed beside the range: a channel stuck at its limit has a range
        // of 0, which channelWord would call best. Unclipped samples from 20 to 200 span 180 and
        // give good.
        update.channelQualities[j] = noSignal || clipped ? SIGNAL_QUALITY_BAD : channelWord(maximum - minimum);
    }
    return update;
}

void SignalQualityWindow::reset() {
    // With the extremes reversed, the first finite sample becomes both minimum and maximum, and a
    // channel without one stays recognisable in decide.
    channelMinMax.fill({std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()});
    refValues.clear();
    drlValues.clear();
    refClipCount = 0;
    drlClipCount = 0;
    channelClipCounts.fill(0);
    statsPacketCount = 0;
}

}  // namespace quenza
