#include "device/base/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "device/testing/loopback_http_server.hpp"

namespace quenza {
namespace {

using testing::CannedResponse;
using testing::LoopbackHttpServer;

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
    if (path == "/broken") {
        return {500, "server trouble", "", 0};
    }
    return {404, "no such file", "", 0};
}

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
    EXPECT_EQ(response.error, "Couldn't connect to server");
    EXPECT_FALSE(response.ok());
}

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
