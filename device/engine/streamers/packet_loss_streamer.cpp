/*
 * Turns the counters that packets carry into a loss summary, one for the attachment and one for
 * each recording. handlePacket keeps the first value, the last value and the number received for
 * each run; the destructor and flush compare the span of the counter with that number. Summaries
 * are built under the lock and published after it is released, first as a notification and then as
 * a log line.
 */
#include "device/engine/streamers/packet_loss_streamer.hpp"

#include <charconv>
#include <exception>
#include <optional>

#include "device/connection/connection.hpp"
#include "device/engine/notifications.hpp"
#include "device/engine/streamers/live_statuses.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/packet.hpp"
#include "device/protocols/recording_start.hpp"

namespace quenza {

namespace {

// An absent key and a value of another type both give no counter. The signed value is taken as the
// same 32 bits unsigned, so -1 becomes 4294967295 and counters past the signed range keep rising.
std::optional<std::uint32_t> counterEntry(const PacketData& data, const char* key) {
    const auto found = data.find(key);
    if (found == data.end() || !std::holds_alternative<std::int32_t>(found->second)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(std::get<std::int32_t>(found->second));
}

// One more packet of a counter's run; the run starts at the first one.
void countPacket(std::atomic<std::uint32_t>& first, std::atomic<std::uint32_t>& last,
                 std::atomic<std::uint32_t>& received, std::uint32_t value) {
    // A count of zero is what marks a new run, so clearing it is enough to make the next packet
    // the first. The caller must hold the mutex: the atomics alone would not make these three
    // updates one step.
    if (received == 0) {
        first = value;
    }
    last = value;
    received += 1;
}

}  // namespace

PacketLossStreamer::PacketLossStreamer(Connection& connection)
    : Streamer(PACKET_LOSS_STREAMER_NAME, LIVE_STREAMER_STATUSES),
      connection(connection),
      trackAttachment(connection.options.savePacketLossForAttachment),
      trackRecording(connection.options.savePacketLossPerRecording) {
    log::info("PacketLossStreamer created");
}

// Runs under the same lock as counting, and only the attachment is reported here; a recording not
// yet flushed gets no summary.
PacketLossStreamer::~PacketLossStreamer() {
    std::string summary;
    {
        std::lock_guard lock(mutex);
        if (trackAttachment) {
            summary = summaryText(firstLslCounter, lastLslCounter, lslReceived, "Attachment",
                                  "Logging attachment summary on detach");
        }
    }
    publishSummary(summary, "Attachment");
}

void PacketLossStreamer::handlePacket(const std::shared_ptr<Packet>& packet) {
    if (packet == nullptr || connection.options.enableInterpolation) {
        return;
    }
    // Read once, so that acceptance and the recording check below judge the packet by the same
    // status.
    const std::string status = connection.getStatus();
    if (!accepts(status)) {
        return;
    }
    PacketData data;
    try {
        data = packet->toPacketData();
    } catch (const std::exception& error) {
        log::info(std::string("Error extracting packet data: ") + error.what());
        return;
    }
    if (!packet->carriesOwnCounters()) {
        return;
    }
    const auto lslCounter = counterEntry(data, "lslCumulativeCounter");
    const auto csvCounter = counterEntry(data, "csvCumulativeCounter");
    std::lock_guard lock(mutex);
    if (lslCounter && trackAttachment) {
        countPacket(firstLslCounter, lastLslCounter, lslReceived, *lslCounter);
    }
    // The recording's packets are its file's rows. Asked under the lock, so
    // that a packet is either in the summary or, the recording closed, in
    // neither the summary nor the file.
    if (csvCounter && trackRecording && belongsToRecording(*packet, connection, status)) {
        countPacket(firstCsvCounter, lastCsvCounter, csvReceived, *csvCounter);
    }
}

void PacketLossStreamer::flush() {
    std::string summary;
    {
        std::lock_guard lock(mutex);
        // Without a counted packet not even the intro is logged, unlike the attachment's summary,
        // which logs its counts regardless.
        if (trackRecording && csvReceived != 0) {
            summary = summaryText(firstCsvCounter, lastCsvCounter, csvReceived, "Recording",
                                  "Logging recording summary on stop-recording");
        }
        firstCsvCounter = 0;
        lastCsvCounter = 0;
        csvReceived = 0;
    }
    publishSummary(summary, "Recording");
    log::info("PacketLossStreamer flushed for recording session");
}

std::string PacketLossStreamer::summaryText(std::uint32_t first, std::uint32_t last, std::uint32_t received,
                                            const std::string& label, const std::string& intro) {
    try {
        // Both ends count, hence the + 1: counters 5 to 29 expect 25 packets. The 64-bit type
        // keeps the subtraction from wrapping.
        const std::int64_t expected = static_cast<std::int64_t>(last) - static_cast<std::int64_t>(first) + 1;
        log::info(intro);
        log::info(label + ": initialSeq=" + std::to_string(first) + ", lastSeq=" + std::to_string(last) +
                  ", expected=" + std::to_string(expected) + ", actual=" + std::to_string(received));
        if (received == 0) {
            return "";
        }
        const std::int64_t lost = expected - static_cast<std::int64_t>(received);
        // With 24 of 25 received, 1 is lost and the loss is 4.00. Repeated packets can make `lost`
        // negative, which is shown as it is but with a loss of 0. When `lost` is positive,
        // `expected` is above zero, so the division is defined.
        const double loss = lost > 0 ? static_cast<double>(lost) / static_cast<double>(expected) * 100.0 : 0.0;
        // to_chars ignores the process locale, which a window toolkit may set.
        char lossText[32];
        const auto written = std::to_chars(lossText, lossText + sizeof lossText, loss, std::chars_format::fixed, 2);
        return "📊 Packet Loss Summary (" + label + " Session): Expected=" + std::to_string(expected) +
               ", Received=" + std::to_string(received) + ", Lost=" + std::to_string(lost) +
               ", Loss=" + std::string(lossText, written.ptr) + "%";
    } catch (const std::exception& error) {
        log::info("Error logging " + label + " packet loss summary: " + error.what());
        return "";
    }
}

// Outside the lock: the notification goes through the shell.
void PacketLossStreamer::publishSummary(const std::string& text, const std::string& label) {
    if (text.empty()) {
        return;
    }
    try {
        // Exceptions must stop here, because the destructor calls this and one leaving it would
        // end the process.
        notifyInfo(text);
        log::info(text);
    } catch (const std::exception& error) {
        log::info("Error logging " + label + " packet loss summary: " + error.what());
    }
}

}  // namespace quenza
