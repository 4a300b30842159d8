/*
 * Joins the chunks of a record, checking each notification's header, order and length before its
 * payload is appended. A record is handed out once 128 bytes have been gathered, after which
 * collecting starts again from chunk 0. A wrong header leaves the partial record alone, while a
 * gap in the order or a short payload throws it away. Starting and stopping also drop whatever is
 * pending.
 */
#include "device/protocols/kr28_eeg_processor.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "device/logging/log.hpp"

namespace quenza {

namespace {

// Bytes 0 and 1 are not examined; then come the command (2-3), data type (4-5), payload length (6)
// and chunk index (7-8).
constexpr int HEADER_SIZE = 9;
constexpr std::uint16_t EEG_RESULTS_COMMAND = 0x0384;
constexpr std::uint16_t EEG_RESULTS_DATA_TYPE = 0xAAFC;

std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

KR28EegProcessor::KR28EegProcessor() { recordBuffer.reserve(EEG_P2_DATA_SIZE); }

std::optional<EegP2Data> KR28EegProcessor::processNotification(const std::uint8_t* bytes, int length) {
    std::lock_guard lock(mutex_);
    if (bytes == nullptr || length < HEADER_SIZE) {
        log::info("KR28EegProcessor: packet too short (" + std::to_string(length) + " bytes), ignoring");
        return std::nullopt;
    }
    // The command and data type are big-endian, so 03 84 reads as 0x0384, whereas the chunk index
    // further down is little-endian.
    const auto command = static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
    const auto dataType = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    if (command != EEG_RESULTS_COMMAND || dataType != EEG_RESULTS_DATA_TYPE) {
        log::info("KR28EegProcessor: unexpected cmdId=0x" + hex4(command) + " dataType=0x" + hex4(dataType) +
                  ", ignoring");
        return std::nullopt;
    }
    const int payloadLength = bytes[6];
    const int chunkIndex = bytes[7] | bytes[8] << 8;
    // Chunk 0 restarts the record at any time, silently dropping an unfinished one.
    if (chunkIndex == 0) {
        recordBuffer.clear();
    } else if (chunkIndex != lastChunkIndex + 1) {
        log::info("KR28EegProcessor: chunk out of order (expected " + std::to_string(lastChunkIndex + 1) +
                  ", got " + std::to_string(chunkIndex) + ") \u2014 discarding buffer");
        discard();
        return std::nullopt;
    }
    const int carried = length - HEADER_SIZE;
    if (carried < payloadLength) {
        // Appending the short payload would shift every later byte of the record.
        log::info("KR28EegProcessor: chunk " + std::to_string(chunkIndex) + " carries " + std::to_string(carried) +
                  " of " + std::to_string(payloadLength) + " payload bytes \u2014 discarding buffer");
        discard();
        return std::nullopt;
    }
    // Only the declared payload is copied; further bytes in the notification are ignored.
    recordBuffer.insert(recordBuffer.end(), bytes + HEADER_SIZE, bytes + HEADER_SIZE + payloadLength);
    lastChunkIndex = chunkIndex;
    if (recordBuffer.size() < EEG_P2_DATA_SIZE) {
        return std::nullopt;
    }
    EegP2Data record;
    std::copy_n(recordBuffer.begin(), EEG_P2_DATA_SIZE, record.begin());
    // Bytes beyond 128 go too: chunks of 100 and 30 bytes give one record and lose the last 2.
    discard();
    return record;
}

// processNotification does not consult the state, so chunks are assembled in IDLE as well; what
// changes for them here is that a pending record is lost.
void KR28EegProcessor::startRecording() {
    std::lock_guard lock(mutex_);
    log::info("KR28EegProcessor: startRecording() called");
    discard();
    recordingState = RECORDING;
    log::info("KR28EegProcessor: state \u2192 RECORDING");
}

void KR28EegProcessor::stopRecording() {
    std::lock_guard lock(mutex_);
    log::info("KR28EegProcessor: stopRecording() called");
    discard();
    recordingState = IDLE;
    log::info("KR28EegProcessor: state \u2192 IDLE");
}

KR28EegProcessor::RecordingState KR28EegProcessor::state() const {
    std::lock_guard lock(mutex_);
    return recordingState;
}

// Callers must already hold `mutex_`; it is not recursive, so locking it again here would be an
// error.
void KR28EegProcessor::discard() {
    recordBuffer.clear();
    lastChunkIndex = -1;
}

}  // namespace quenza
