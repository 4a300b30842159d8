#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace quenza::testing {

struct CannedResponse {
    int status = 200;
    std::string body;
    std::string extraHeaders;  // full header lines, each ending in "\r\n"
    int delayMs = 0;           // wait before answering
};

// A minimal HTTP/1.1 server on 127.0.0.1 for client tests: answers each
// request from a handler given the request path, one connection at a time.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(std::function<CannedResponse(const std::string& path)> handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;

    // A loopback port on which nothing listens.
    static int closedPort();

private:
    void serve();

    std::function<CannedResponse(const std::string&)> handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace quenza::testing
