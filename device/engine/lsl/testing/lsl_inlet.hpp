#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "device/engine/lsl/lsl_library.hpp"
#include "device/engine/lsl/testing/lsl_reader.hpp"

namespace quenza::testing {

// An inlet on the same loaded liblsl, resolved by the stream's source id.
class Inlet {
public:
    Inlet(const LslReader& reader, const LslLibrary& library, const std::string& sourceId)
        : reader_(reader), library_(library) {
        lsl_streaminfo found = nullptr;
        if (reader.resolve_byprop(&found, 1, "source_id", sourceId.c_str(), 1, 10.0) != 1) {
            throw std::runtime_error("stream not resolved on loopback");
        }
        inlet_ = reader.create_inlet(found, 360, 0, 1);
        library.destroy_streaminfo(found);
        std::int32_t error = 0;
        info_ = reader.get_fullinfo(inlet_, 10.0, &error);
        reader.open_stream(inlet_, 10.0, &error);
        if (info_ == nullptr || error != lsl_no_error) {
            throw std::runtime_error("inlet did not open");
        }
    }
    ~Inlet() {
        library_.destroy_streaminfo(info_);
        reader_.destroy_inlet(inlet_);
    }
    Inlet(const Inlet&) = delete;
    Inlet& operator=(const Inlet&) = delete;

    lsl_streaminfo info() const { return info_; }
    // The next sample, or an empty one when none came within `timeout`.
    std::vector<float> pull(std::size_t channels, double timeout = 10.0) const {
        return pullStamped(channels, timeout).sample;
    }
    struct Stamped {
        std::vector<float> sample;
        double stamp = 0.0;
    };
    // The next sample with the time stamp it was pushed with; an empty
    // sample when none came within `timeout`.
    Stamped pullStamped(std::size_t channels, double timeout = 10.0) const {
        std::vector<float> sample(channels);
        std::int32_t error = 0;
        const double stamp =
            reader_.pull_sample_f(inlet_, sample.data(), static_cast<std::int32_t>(channels), timeout, &error);
        if (stamp == 0.0 || error != lsl_no_error) {
            return {};
        }
        return {std::move(sample), stamp};
    }

private:
    const LslReader& reader_;
    const LslLibrary& library_;
    lsl_inlet inlet_ = nullptr;
    lsl_streaminfo info_ = nullptr;
};

// The loaded liblsl once more, with the outlet's pushes and its close noted
// in order ("sample", "chunk N" for N samples of `channels` values, "close").
// After holdCloses(), a close waits (up to 30 s) for releaseCloses() before
// liblsl's own: liblsl drops what it has not yet sent when an outlet closes,
// so a test reads what was pushed just before a close at an inlet only while
// the close waits.
class WatchedLsl {
public:
    static WatchedLsl& instance() {
        static WatchedLsl* watched = new WatchedLsl();
        return *watched;
    }

    const LslLibrary& library() const { return library_; }
    void setChannels(std::size_t channels) { channels_ = channels; }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    void holdCloses() {
        std::lock_guard lock(mutex_);
        closesHeld_ = true;
    }
    void releaseCloses() {
        std::lock_guard lock(mutex_);
        closesHeld_ = false;
        changed_.notify_all();
    }
    // Waits (up to 10 s) until the events are `expected`.
    bool waitForEvents(const std::vector<std::string>& expected) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_ == expected; });
    }

private:
    WatchedLsl() : library_(LslLibrary::instance().path()) {
        if (!library_.available()) {
            throw std::runtime_error("liblsl is required for this test: " + library_.error());
        }
        real_ = static_cast<const LslFunctions&>(library_);
        library_.push_sample_ftp = [](lsl_outlet out, const float* data, double timestamp, std::int32_t pushthrough) {
            instance().note("sample");
            return instance().real_.push_sample_ftp(out, data, timestamp, pushthrough);
        };
        library_.push_chunk_ftnp = [](lsl_outlet out, const float* data, unsigned long elements,
                                      const double* timestamps, std::int32_t pushthrough) {
            instance().note("chunk " + std::to_string(elements / instance().channels_));
            return instance().real_.push_chunk_ftnp(out, data, elements, timestamps, pushthrough);
        };
        library_.destroy_outlet = [](lsl_outlet out) {
            instance().note("close");
            {
                std::unique_lock lock(instance().mutex_);
                instance().changed_.wait_for(lock, std::chrono::seconds(30), [] { return !instance().closesHeld_; });
            }
            instance().real_.destroy_outlet(out);
        };
    }

    void note(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    LslLibrary library_;
    LslFunctions real_;
    std::atomic<std::size_t> channels_{1};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    bool closesHeld_ = false;
};

}  // namespace quenza::testing
