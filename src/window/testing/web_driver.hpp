#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "device/testing/child_process.hpp"
#include "src/window/testing/loopback_port.hpp"

// A WebKitWebDriver on a loopback port that starts a program with
// --automation and drives its already loaded window. The driver runs in a
// process group of its own with the program it started: both end with this
// object, whichever way the test leaves.
namespace quenza::window::testing {

class WebDriver {
public:
    WebDriver() { launch(); }
    ~WebDriver() {
        // A polite end first, briefly: the program may be the one that hangs.
        if (!session_.empty() && driver_ && driver_->running()) request("DELETE", session_, "", 10);
        driver_.reset();
    }
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Whether the driver answers on its port.
    bool ready() const { return ready_; }
    // The process group of the driver and of the program it started.
    pid_t processGroup() const { return driver_ ? driver_->pid() : -1; }

    // Starts `program`; answers the driver's reply (with "sessionId" on
    // success). The program may miss the session: the driver picks the port
    // the program must bind for it, and another test can take it first; the
    // driver then never answers. Such a start is ended and made once more.
    nlohmann::json start(const std::string& program,
                         const nlohmann::json& timeouts = {{"pageLoad", 20000}, {"script", 20000}}) {
        const nlohmann::json capabilities = {
            {"capabilities",
             {{"alwaysMatch",
               {{"webkitgtk:browserOptions", {{"binary", program}, {"args", {"--automation"}}}},
                {"timeouts", timeouts}}}}}};
        nlohmann::json reply = {{"value", {{"error", "WebKitWebDriver did not start"}}}};
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (attempt > 0) launch();
            if (!ready_) continue;
            reply = request("POST", base() + "/session", capabilities.dump());
            if (reply.contains("value") && reply["value"].contains("sessionId") &&
                reply["value"]["sessionId"].is_string()) {
                session_ = base() + "/session/" + reply["value"]["sessionId"].get<std::string>();
                break;
            }
        }
        return reply;
    }
    // Ends the session, which ends the program.
    void stop() {
        if (!session_.empty()) request("DELETE", session_);
        session_.clear();
    }
    // The session's address, for requests of a test's own.
    const std::string& session() const { return session_; }

    // The page's invoke of one command through the bridge: the reply text, or
    // "rejected: <text>".
    nlohmann::json invoke(const std::string& command) {
        const nlohmann::json script = {
            {"script",
             "const done = arguments[arguments.length - 1];"
             "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: '" + command + "', args: {}}))"
             ".then((reply) => done(reply), (error) => done('rejected: ' + error.message));"},
            {"args", nlohmann::json::array()}};
        return request("POST", session_ + "/execute/async", script.dump());
    }

    // Runs `script` in the page until `done` accepts its value or `limit`
    // passes; answers the last value, or nothing. A reply without a value, or
    // an error while the page loads or navigates, is "not yet".
    std::optional<nlohmann::json> waitForValue(const std::string& script,
                                               const std::function<bool(const nlohmann::json&)>& done,
                                               std::chrono::milliseconds limit) {
        const nlohmann::json body = {{"script", script}, {"args", nlohmann::json::array()}};
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::optional<nlohmann::json> last;
        while (!session_.empty()) {
            const nlohmann::json reply = request("POST", session_ + "/execute/sync", body.dump(), 10);
            if (isValue(reply)) {
                last = reply["value"];
                if (done(*last)) return last;
            }
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return last;
    }

    // One WebDriver request; answers the reply's JSON, discarded when there is
    // none (no answer within `timeoutSeconds`, no driver).
    static nlohmann::json request(const std::string& method, const std::string& url, const std::string& body = "",
                                  long timeoutSeconds = 60) {
        CURL* curl = curl_easy_init();
        std::string reply;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        if (!body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_perform(curl);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        return nlohmann::json::parse(reply, nullptr, false);
    }

    // A reply that carries a value, not an error object.
    static bool isValue(const nlohmann::json& reply) {
        if (!reply.is_object() || !reply.contains("value")) return false;
        const nlohmann::json& value = reply["value"];
        return !(value.is_object() && value.contains("error"));
    }

private:
    // Starts the driver (ending one already started, with what it drives). A
    // port taken between choosing and binding makes the driver exit: choose
    // again. Only an answer while our driver still runs counts.
    void launch() {
        ready_ = false;
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
            driver_.reset();
            port_ = freeLoopbackPort();
            driver_ = std::make_unique<quenza::testing::ChildProcess>(
                std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port_)});
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (driver_->running() && std::chrono::steady_clock::now() < deadline) {
                const nlohmann::json status = request("GET", base() + "/status", "", 5);
                if (status.contains("value") && driver_->running()) {
                    ready_ = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port_ = 0;
    bool ready_ = false;
    std::unique_ptr<quenza::testing::ChildProcess> driver_;
    std::string session_;
};

}  // namespace quenza::window::testing
