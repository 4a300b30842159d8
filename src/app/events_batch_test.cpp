#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <vector>

#include "device/base/shell_callbacks.hpp"
#include "src/app/app_handle.hpp"
#include "src/app/events.hpp"

namespace quenza::app {
namespace {

// Records how each event left the shell: as the library's text or as a tree.
class RecordingApp : public AppHandle {
public:
    struct Sent {
        std::string label;
        std::string event;
        bool asText;
        std::string payload;  // the text handed on, or the tree written out
        bool operator==(const Sent&) const = default;
        friend void PrintTo(const Sent& sent, std::ostream* out) {
            *out << sent.label << " " << sent.event << (sent.asText ? " text " : " tree ") << sent.payload;
        }
    };
    void emit(const std::string& event, const nlohmann::json& payload) override { add({"*", event, false, payload.dump()}); }
    void emitTo(const std::string& label, const std::string& event, const nlohmann::json& payload) override {
        add({label, event, false, payload.dump()});
    }
    void emitTextTo(const std::string& label, const std::string& event, std::string_view payloadJson) override {
        add({label, event, true, std::string(payloadJson)});
    }
    std::shared_ptr<window::AppWindow> window(const std::string&) override { return nullptr; }
    std::string appDataFolder() override { return {}; }
    std::optional<UpdateCheckOutcome> checkForUpdate() override { return std::nullopt; }

    std::vector<Sent> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(sent_, {});
    }

private:
    void add(Sent sent) {
        std::lock_guard lock(mutex_);
        sent_.push_back(std::move(sent));
    }
    std::mutex mutex_;
    std::vector<Sent> sent_;
};

TEST(DeviceDataEvents, BatchTextsReachThePageAsTheLibraryWroteThemAndOtherPayloadsAsBefore) {
    const auto app = std::make_shared<RecordingApp>();
    setAppHandle(app);
    recordDeviceWindow("AA", "main");
    using Sent = RecordingApp::Sent;
    // Far deeper than any batch, still handed on as it stands.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const struct {
        const char* json;
        std::vector<Sent> expected;
    } cases[] = {
        // Key order and number spelling are the library's own.
        {R"([{"z":1,"a":1.50,"t":"2026-03-01T10:00:00.123"}])",
         {{"main", EVENT_DEVICE_DATA, true, R"([{"z":1,"a":1.50,"t":"2026-03-01T10:00:00.123"}])"}}},
        {" \n[]", {{"main", EVENT_DEVICE_DATA, true, " \n[]"}}},
        // A command reply is an object: the general path, as before.
        {R"({"commandType":"x","b":1,"a":2})", {{"main", EVENT_DEVICE_DATA, false, R"({"a":2,"b":1,"commandType":"x"})"}}},
        // Never handed on unchecked: broken text is dropped, text that is not UTF-8 is null.
        {R"([{"counter":)", {}},
        {R"([1] [2])", {}},
        {"[\"\xff\"]", {{"main", EVENT_DEVICE_DATA, false, "null"}}},
        {nullptr, {{"main", EVENT_DEVICE_DATA, false, "null"}}},
        {"[1e400]", {}},
        {"[01]", {}},
        {R"(["\uD800"])", {}},
        {deep.c_str(), {{"main", EVENT_DEVICE_DATA, true, deep}}},
    };
    for (const auto& each : cases) {
        emit_device_data("AA", each.json);
        EXPECT_EQ(app->take(), each.expected) << (each.json ? each.json : "(null)");
    }
    emit_device_data("BB", "[1]");
    EXPECT_TRUE(app->take().empty()) << "a device never attached raises nothing";
}

}  // namespace
}  // namespace quenza::app
