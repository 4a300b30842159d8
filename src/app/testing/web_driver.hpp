#pragma once

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "src/app/testing/loopback_port.hpp"

extern char** environ;

// A WebKitWebDriver on a loopback port that starts the application with
// --automation and drives its already loaded window.
namespace quenza::app::testing {

class WebDriver {
public:
    WebDriver() {
        port_ = freeLoopbackPort();
        std::string portArgument = "--port=" + std::to_string(port_);
        char name[] = "WebKitWebDriver";
        char* argv[] = {name, portArgument.data(), nullptr};
        if (posix_spawnp(&pid_, name, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        for (int i = 0; i < 100 && request("GET", base() + "/status").is_discarded(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~WebDriver() {
        if (!session_.empty()) request("DELETE", session_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Starts `program`; answers the driver's reply (with "sessionId" on success).
    nlohmann::json start(const std::string& program) {
        const nlohmann::json capabilities = {
            {"capabilities",
             {{"alwaysMatch",
               {{"webkitgtk:browserOptions", {{"binary", program}, {"args", {"--automation"}}}},
                {"timeouts", {{"pageLoad", 20000}, {"script", 20000}}}}}}}};
        const nlohmann::json reply = request("POST", base() + "/session", capabilities.dump());
        if (reply.contains("value") && reply["value"].contains("sessionId")) {
            session_ = base() + "/session/" + reply["value"]["sessionId"].get<std::string>();
        }
        return reply;
    }
    // Ends the session, which ends the program.
    void stop() {
        if (!session_.empty()) request("DELETE", session_);
        session_.clear();
    }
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

    static nlohmann::json request(const std::string& method, const std::string& url, const std::string& body = "") {
        CURL* curl = curl_easy_init();
        std::string reply;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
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

private:
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port_ = 0;
    pid_t pid_ = -1;
    std::string session_;
};

}  // namespace quenza::app::testing
