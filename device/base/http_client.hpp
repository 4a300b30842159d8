#pragma once

#include <functional>
#include <string>

namespace quenza {

struct HttpResponse {
    int statusCode = 0;  // 0 when no reply was received
    std::string body;
    std::string error;  // empty for a 2xx answer

    // A usable answer: a 2xx status and no transfer error.
    bool ok() const { return error.empty() && statusCode >= 200 && statusCode < 300; }
};

// Asked while a request waits; true ends it at once.
using HttpAbortCheck = std::function<bool()>;

// The library's one HTTP client (GET only). Each request uses a new transfer;
// requests may run on several threads at once and block for at most the
// time-out, or until `shouldAbort` says so (it is asked every
// `abortCheckIntervalMs()`, on the calling thread).
class HttpClient {
public:
    static HttpClient& getInstance();

    HttpResponse get(const std::string& url, const HttpAbortCheck& shouldAbort = {}) const;

    static constexpr int abortCheckIntervalMs() { return 50; }

    // Whole-transfer time-out in seconds.
    int timeoutSeconds() const { return timeoutSeconds_; }

private:
    HttpClient();
    int timeoutSeconds_ = 5;
};

}  // namespace quenza
