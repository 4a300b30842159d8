#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace quenza {

inline constexpr std::size_t EEG_P2_DATA_SIZE = 128;
// One processed-results record of a KR28 metrics session.
using EegP2Data = std::array<std::uint8_t, EEG_P2_DATA_SIZE>;

// Puts the focus records back together from their notification chunks.
// Threads: the Bluetooth Low Energy client's queue feeds notifications, the
// threads opening and closing channels start and stop it; `mutex_` guards all.
class KR28EegProcessor {
public:
    enum RecordingState : int { IDLE = 0, RECORDING = 2 };

    KR28EegProcessor();

    // A record when this chunk completed one.
    std::optional<EegP2Data> processNotification(const std::uint8_t* bytes, int length);
    void startRecording();
    void stopRecording();

    RecordingState state() const;

private:
    void discard();

    mutable std::mutex mutex_;
    RecordingState recordingState = IDLE;
    std::vector<std::uint8_t> recordBuffer;
    int lastChunkIndex = -1;
};

}  // namespace quenza
