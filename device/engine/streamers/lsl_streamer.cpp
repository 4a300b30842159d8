/*
 * Turns packets into Lab Streaming Layer samples and describes the stream they go out on.
 * makeStreamInfo() builds the description first, and the streamer's constructor opens an outlet
 * from it and reads the channel count back. Packets then pass through take(), which filters,
 * checks, stamps and keeps them, and pushKept() sends everything kept in one call. Failures in
 * that part end in reportFailure() instead of reaching the thread that delivered the packet.
 */
#include "device/engine/streamers/lsl_streamer.hpp"

#include <stdexcept>
#include <string>

#include "device/connection/connection.hpp"
#include "device/engine/streamers/live_statuses.hpp"
#include "device/connection/connection_options.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/packet.hpp"

namespace quenza {

namespace {

// With 0, liblsl sends samples in the portions they are pushed in, so the bursts gathered here set
// the chunk size.
constexpr std::int32_t OUTLET_CHUNK_SIZE = 0;
// liblsl counts this in seconds for a stream with a regular rate: at the 1 Hz of a metrics session
// it makes 360 samples.
constexpr std::int32_t OUTLET_MAX_BUFFERED_SECONDS = 360;

void appendChannel(const LslLibrary& library, lsl_xml_ptr channels, const LSLMetadataField& field) {
    lsl_xml_ptr channel = library.append_child(channels, "channel");
    library.append_child_value(channel, "label", field.label.c_str());
    library.append_child_value(channel, "unit", field.unit.c_str());
    library.append_child_value(channel, "type", field.type.c_str());
}

}  // namespace

LslStreamInfo makeStreamInfo(const Connection& connection, const VeltranaProtocol& protocol,
                             const LslLibrary& library) {
    // Comes before any call into the library, whose functions can be used only when it was loaded.
    if (!library.available()) {
        throw std::runtime_error("Lab Streaming Layer output is unavailable: " + library.error());
    }
    const std::string name =
        connection.options.lslStreamName.empty() ? std::string(DEFAULT_LSL_STREAM_NAME) : connection.options.lslStreamName;
    log::info("Creating LSL stream");

    const bool metrics = connection.options.sessionType == SessionType::Metrics;
    const auto channelCount = metrics ? P2_CHANNELS.size() : protocol.getChannelCount();
    const double rate = metrics ? 1.0 : protocol.getSamplingRate();
    lsl_streaminfo raw = library.create_streaminfo(name.c_str(), "EEG", static_cast<std::int32_t>(channelCount), rate,
                                                   cft_float32, connection.deviceId.c_str());
    if (raw == nullptr) {
        throw std::runtime_error("liblsl refused the stream description: " + library.lastError());
    }
    // Owns the raw description from here on, so an exception while the channels are added still
    // destroys it.
    LslStreamInfo info(library, raw);

    lsl_xml_ptr description = library.get_desc(raw);
    library.append_child_value(description, "manufacturer", LSL_MANUFACTURER);
    lsl_xml_ptr channels = library.append_child(description, "channels");
    if (metrics) {
        for (const auto& field : P2_CHANNELS) {
            appendChannel(library, channels, field);
        }
        return info;
    }
    // Consumers match descriptions to sample values by position, so the order of these two loops
    // matters. Four EEG channels become eeg1 to eeg4, and the metadata follows as the fifth
    // onwards.
    for (std::size_t i = 1; i <= protocol.getEEGChannelCount(); ++i) {
        appendChannel(library, channels, {"eeg" + std::to_string(i), EEG_CHANNEL_UNIT, "EEG"});
    }
    for (const auto& field : protocol.getLSLMetadata()) {
        appendChannel(library, channels, field);
    }
    return info;
}

LSLStreamer::LSLStreamer(LslStreamInfo info, Connection& connection, double maxKeptSeconds)
    : Streamer(LSL_STREAMER_NAME, LIVE_STREAMER_STATUSES),
      library_(info.library()),
      connection(connection),
      maxKeptSeconds_(maxKeptSeconds) {
    // Read from the description rather than the protocol, so the check in take() holds for metrics
    // sessions as well.
    channelCount_ = static_cast<std::size_t>(library_.get_channel_count(info.get()));
    outlet = library_.create_outlet(info.get(), OUTLET_CHUNK_SIZE, OUTLET_MAX_BUFFERED_SECONDS);
    if (outlet == nullptr) {
        throw std::runtime_error("liblsl could not open the outlet: " + library_.lastError());
    }
}

LSLStreamer::~LSLStreamer() {
    // Has to come before the outlet is destroyed, as it may still push to it.
    flush();
    if (outlet != nullptr) {
        library_.destroy_outlet(outlet);
    }
}

template <typename Work>
void LSLStreamer::reporting(Work work) {
    try {
        work();
    } catch (const std::exception& error) {
        reportFailure(error.what());
    } catch (...) {
        reportFailure(nullptr);
    }
}

void LSLStreamer::handlePacket(const std::shared_ptr<Packet>& packet) { take(packet, true); }

void LSLStreamer::handleBurstPacket(const std::shared_ptr<Packet>& packet) { take(packet, false); }

void LSLStreamer::endBurst() { flush(); }

void LSLStreamer::flush() {
    reporting([this] {
        std::lock_guard lock(mutex);
        // A stop may flush what the burst's end flushes again; the second call finds nothing and
        // leaves the library alone.
        if (!keptTimestamps.empty()) {
            pushKept();
        }
    });
}

void LSLStreamer::take(const std::shared_ptr<Packet>& packet, bool pushNow) {
    if (packet == nullptr || !accepts(connection.getStatus())) {
        return;
    }
    const std::vector<float> sample = packet->toLSL();
    // An empty sample means the packet has nothing to publish, which is not reported as a failure.
    if (sample.empty()) {
        return;
    }
    reporting([&] {
        // The C interface reads exactly one value per channel, so a sample of
        // another length is refused here rather than read past its end.
        if (sample.size() != channelCount_) {
            throw std::length_error("the sample has " + std::to_string(sample.size()) + " values but the stream has " +
                                    std::to_string(channelCount_) + " channels");
        }
        std::lock_guard lock(mutex);
        const double timestamp = library_.local_clock();
        keptValues.insert(keptValues.end(), sample.begin(), sample.end());
        keptTimestamps.push_back(timestamp);
        // The span is looked at only when a sample comes in; no timer runs. With a cap of 0.05 and
        // stamps 10.00, 10.03 and 10.06, the third sample makes the span 0.06 and all three go as
        // one chunk. With `pushNow`, samples kept from a burst go along, ahead of the new one.
        if (pushNow || timestamp - keptTimestamps.front() >= maxKeptSeconds_) {
            pushKept();
        }
    });
}

// Under `mutex`. What is kept goes, pushed or not: a failure is not retried.
// The count of values follows the stamps, so a sample whose stamp could not
// be kept is never read with another's.
void LSLStreamer::pushKept() {
    std::int32_t result = lsl_no_error;
    if (keptTimestamps.size() == 1) {
        result = library_.push_sample_ftp(outlet, keptValues.data(), keptTimestamps.front(), 1);
    } else {
        // liblsl wants the number of values here, not of samples: 3 samples of 4 channels make 12.
        // The final 1 in both pushes asks it to send at once rather than wait for more.
        const auto values = static_cast<unsigned long>(keptTimestamps.size() * channelCount_);
        result = library_.push_chunk_ftnp(outlet, keptValues.data(), values, keptTimestamps.data(), 1);
    }
    // Cleared before the throw below, or the next push would send the failed samples again.
    keptValues.clear();
    keptTimestamps.clear();
    if (result != lsl_no_error) {
        throw std::runtime_error("liblsl error " + std::to_string(result) + " " + library_.lastError());
    }
}

void LSLStreamer::reportFailure(const char* what) {
    // exchange() hands back the old value, so of several threads failing together just one sees
    // false and logs. The flag is never reset, which keeps a lasting fault from logging once per
    // sample.
    if (errorLogged.exchange(true)) {
        return;
    }
    if (what == nullptr) {
        log::info("LSLStreamer: unknown push_sample error");
        return;
    }
    log::info(std::string("LSLStreamer: push_sample failed — ") + what +
              ". Check that P2_CHANNELS count in device_api matches toLSL() vector size.");
}

}  // namespace quenza
