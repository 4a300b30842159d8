/*
 * Serves canned HTTP answers on a loopback port from one background thread. The constructor binds
 * and listens before it starts the thread, which then accepts a client, reads its request head,
 * asks the handler for a response, sends it and closes the connection. The handler runs on that
 * thread, so state it shares with the test needs its own synchronisation. An atomic flag ends the
 * loop when the server is destroyed.
 */
#include "device/testing/loopback_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace quenza::testing {
namespace {

// Port 0 lets the kernel pick a free port, which getsockname then reads back. The socket is bound
// but not listening; the caller owns it.
int bindLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind a loopback port");
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(std::function<CannedResponse(const std::string&)> handler)
    : handler_(std::move(handler)) {
    listener_ = bindLoopback(port_);
    listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The flag is set before the shutdown, so a poll woken by it finds the loop over. The
    // descriptor is closed only after the join, while no thread can still use its number.
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int LoopbackHttpServer::closedPort() {
    int port = 0;
    const int fd = bindLoopback(port);
    close(fd);
    return port;
}

void LoopbackHttpServer::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // Waits at most 100 ms, so the flag is looked at again even when no client comes.
        if (poll(&waiting, 1, 100) <= 0) {
            continue;
        }
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        std::string request;
        char buffer[4096];
        // Reads up to the blank line that ends the headers, however the bytes are split, or until
        // the client closes or fails.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // The path lies between the first two spaces: "GET /a HTTP/1.1" has them at 3 and 6,
        // giving two characters from 4, "/a". Without a space the path is "/".
        const auto pathStart = request.find(' ');
        const auto pathEnd = request.find(' ', pathStart + 1);
        const std::string path =
            pathStart == std::string::npos ? "/" : request.substr(pathStart + 1, pathEnd - pathStart - 1);
        const CannedResponse response = handler_(path);
        // Sleep in small steps so a stopping server does not hang its test.
        for (int waited = 0; waited < response.delayMs && !stopping_; waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) +
                                 "\r\nContent-Length: " + std::to_string(response.body.size()) +
                                 "\r\nConnection: close\r\n" + response.extraHeaders + "\r\n" + response.body;
        // MSG_NOSIGNAL keeps a client that has already gone from ending the process with SIGPIPE.
        send(client, text.data(), text.size(), MSG_NOSIGNAL);
        close(client);
    }
}

}  // namespace quenza::testing
