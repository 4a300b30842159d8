#include "device/base/http_client.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace quenza {
namespace {

// Bounds what a reply may hold; the firmware manifest is a few hundred bytes.
constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;

// A transfer run step by step rather than by curl_easy_perform, which waits
// up to a second between its callbacks while the server is silent: the abort
// check is asked at least every abortCheckIntervalMs.
CURLcode performAbortable(CURL* curl, const HttpAbortCheck& shouldAbort) {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) {
        return CURLE_FAILED_INIT;
    }
    curl_multi_add_handle(multi, curl);
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                    result = message->data.result;
                }
            }
            break;
        }
        if (shouldAbort()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, HttpClient::abortCheckIntervalMs(), nullptr);
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return result;
}

std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    const std::size_t bytes = size * count;
    if (body->size() + bytes > kMaxBodyBytes) {
        return 0;  // aborts the transfer
    }
    body->append(data, bytes);
    return bytes;
}

}  // namespace

HttpClient::HttpClient() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        std::atexit([] { curl_global_cleanup(); });
    });
}

HttpClient& HttpClient::getInstance() {
    static HttpClient client;
    return client;
}

HttpResponse HttpClient::get(const std::string& url, const HttpAbortCheck& shouldAbort) const {
    HttpResponse response;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        response.error = "Failed to initialize CURL";
        return response;
    }
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds_));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeoutSeconds_));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Only web addresses, also after a redirect (no file:// or other schemes).
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);

    const CURLcode result = shouldAbort ? performAbortable(curl, shouldAbort) : curl_easy_perform(curl);
    if (result != CURLE_OK) {
        response.error = curl_easy_strerror(result);
    } else {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        response.statusCode = static_cast<int>(status);
        response.body = std::move(body);
        // Anything but 2xx is a failed request: callers must not use the body.
        if (status < 200 || status >= 300) {
            response.error = "HTTP status " + std::to_string(status);
        }
    }
    curl_easy_cleanup(curl);
    return response;
}

}  // namespace quenza
