#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "device/protocols/protocol_kr28_data_packet.hpp"

namespace quenza {

inline constexpr const char* SIGNAL_QUALITY_BEST = "best";
inline constexpr const char* SIGNAL_QUALITY_GOOD = "good";
inline constexpr const char* SIGNAL_QUALITY_ACCEPTABLE = "acceptable";
inline constexpr const char* SIGNAL_QUALITY_BAD = "bad";

// The quality words of one window.
struct SignalQualityUpdate {
    std::string refQuality;
    std::string drlQuality;
    std::array<std::string, KR28_EEG_CHANNELS> channelQualities;
};

// Compact JSON, members in ascending key order: "ch10Quality" .. "ch9Quality",
// "drlQuality", "refQuality".
std::string toJson(const SignalQualityUpdate& update);

// Statistics of one KR28 quality window, grown by a few comparisons per frame.
// Used on the connection thread only.
class SignalQualityWindow {
public:
    SignalQualityWindow() { reset(); }

    // Counts clipped raw values (NaN never clips, the infinities do) and the frame.
    void countClipping(const ProtocolKR28DataPacket& raw);
    // Takes the scaled channels and the raw Ref and DRL; finite values only.
    void addValues(const ProtocolKR28DataPacket& scaled);
    SignalQualityUpdate decide() const;
    void reset();

private:
    std::array<std::pair<float, float>, KR28_EEG_CHANNELS> channelMinMax;
    std::vector<float> refValues;
    std::vector<float> drlValues;
    std::uint64_t refClipCount = 0;
    std::uint64_t drlClipCount = 0;
    std::array<std::uint64_t, KR28_EEG_CHANNELS> channelClipCounts{};
    std::uint64_t statsPacketCount = 0;
};

}  // namespace quenza
