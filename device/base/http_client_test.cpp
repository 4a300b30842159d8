/*
 * Runs real requests through the shared client against a local server that picks its reply by
 * path. The cases cover both ways a request can run: in one blocking call, or step by step when an
 * abort check is passed. Failures without a reply must show status 0 and an error text, while an
 * HTTP error keeps its status and body but is not ok. The slow cases measure elapsed time, so they
 * take seconds to run.
 */
#include "device/base/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device/testing/loopback_http_server.hpp"

namespace quenza {
namespace {

using testing::CannedResponse;
using testing::LoopbackHttpServer;

// The last field is a delay in milliseconds. Both 8000 and 60000 exceed the client's 5 s time-out,
// so neither body should ever arrive.
CannedResponse answer(const std::string& path) {
    if (path == "/manifest.json") {
        return {200, R"({"version":"2.1.0"})", "", 0};
    }
    if (path == "/moved") {
        return {302, "", "Location: /manifest.json\r\n", 0};
    }
    if (path == "/slow") {
        return {200, "late", "", 8000};
    }
    if (path == "/silent") {
        return {200, "never", "", 60000};  // accepts, then says nothing
    }
    if (path == "/broken") {
        return {500, "server trouble", "", 0};
    }
    return {404, "no such file", "", 0};
}

// "/moved" must report the 200 of the page it leads to, not its own 302. For 404 and 500 the body
// is still handed over, and the error text is what marks the failure.
TEST(HttpClient, AnswersByStatus) {
    LoopbackHttpServer server(answer);
    struct Case {
        const char* path;
        int status;
        const char* body;
        bool ok;
    } const cases[] = {
        {"/manifest.json", 200, R"({"version":"2.1.0"})", true},
        {"/moved", 200, R"({"version":"2.1.0"})", true},
        {"/missing", 404, "no such file", false},
        {"/broken", 500, "server trouble", false},
    };
    for (const auto& c : cases) {
        const HttpResponse response = HttpClient::getInstance().get(server.url(c.path));
        EXPECT_EQ(response.statusCode, c.status) << c.path;
        EXPECT_EQ(response.body, c.body) << c.path;
        EXPECT_EQ(response.ok(), c.ok) << c.path;
        EXPECT_EQ(response.error.empty(), c.ok) << c.path << ": " << response.error;
    }
}

TEST(HttpClient, RefusedConnectionIsAFailure) {
    const auto response =
        HttpClient::getInstance().get("http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/x");
    EXPECT_EQ(response.statusCode, 0);
    EXPECT_EQ(response.body, "");
    // This text comes from curl_easy_strerror, so the comparison depends on libcurl's wording, as
    // do the other error texts below.
    EXPECT_EQ(response.error, "Couldn't connect to server");
    EXPECT_FALSE(response.ok());
}

// No abort check is passed, so the time-out is tested on the blocking call.
TEST(HttpClient, SlowServerTimesOut) {
    LoopbackHttpServer server(answer);
    const auto start = std::chrono::steady_clock::now();
    const auto response = HttpClient::getInstance().get(server.url("/slow"));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(response.statusCode, 0);
    EXPECT_EQ(response.error, "Timeout was reached");
    // Bounded by the client's time-out, not by the server's 8 s.
    EXPECT_LT(elapsed, std::chrono::seconds(7));
}

// The check answers false for about 300 ms and then true. The client waits at most 50 ms between
// two checks, so the request should end soon after the flag changes.
TEST(HttpClient, AnAbortEndsTheWaitForASilentServer) {
    LoopbackHttpServer server(answer);
    // Atomic because the helper thread sets it while the requesting thread reads it.
    std::atomic<bool> abort{false};
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        abort = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const auto response = HttpClient::getInstance().get(server.url("/silent"), [&] { return abort.load(); });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The helper refers to the local flag and must be joined before both go out of scope.
    aborter.join();
    EXPECT_EQ(response.statusCode, 0);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.error, "Operation was aborted by an application callback");
    EXPECT_FALSE(response.ok());
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_LT(elapsed, std::chrono::seconds(2));  // not the 5 s time-out
}

// Passing a check switches the client to its step-by-step transfer, so each path is fetched both
// ways and the two answers must agree.
TEST(HttpClient, AnAbortCheckThatNeverFiresChangesNoAnswer) {
    LoopbackHttpServer server(answer);
    // A plain int is enough, since the check runs on the thread that called get.
    int asked = 0;
    const auto never = [&] {
        ++asked;
        return false;
    };
    for (const char* path : {"/manifest.json", "/moved", "/missing"}) {
        const auto plain = HttpClient::getInstance().get(server.url(path));
        const auto checked = HttpClient::getInstance().get(server.url(path), never);
        EXPECT_EQ(checked.statusCode, plain.statusCode) << path;
        EXPECT_EQ(checked.body, plain.body) << path;
        EXPECT_EQ(checked.error, plain.error) << path;
    }
    // Quick replies may finish before the check is asked even once. The slow path waits about 5 s,
    // which guarantees calls and shows that the time-out also holds in this mode.
    const auto timedOut = HttpClient::getInstance().get(server.url("/slow"), never);
    EXPECT_EQ(timedOut.error, "Timeout was reached");
    EXPECT_GT(asked, 0);
}

// For the file address the body is the telling check: a local read has no HTTP status, so status 0
// and a false ok() would appear even if the file had been read.
TEST(HttpClient, OnlyWebSchemes) {
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "not a url"}) {
        const auto response = HttpClient::getInstance().get(url);
        EXPECT_EQ(response.statusCode, 0) << url;
        EXPECT_FALSE(response.ok()) << url;
        EXPECT_EQ(response.body, "") << url;
    }
}

}  // namespace
}  // namespace quenza
