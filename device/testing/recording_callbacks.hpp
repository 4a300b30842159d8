#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

// Test programs define the host callbacks here and record every call.
namespace quenza::testing {

struct CallbackCall {
    std::string name;      // "device_data", "device_status_update", "notifications", ...
    std::string deviceId;  // empty for notifications
    std::string text;      // JSON or version text; battery level as text
    float number = 0.0f;   // battery level
    std::chrono::steady_clock::time_point at{};  // when it was recorded
};

class RecordedCallbacks {
public:
    static RecordedCallbacks& instance();

    void record(CallbackCall call);
    std::vector<CallbackCall> calls() const;
    std::vector<CallbackCall> callsNamed(const std::string& name) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<CallbackCall> calls_;
};

}  // namespace quenza::testing
