#include "device/bluetooth/system_log.hpp"

#include <syslog.h>

#include <cstdio>
#include <mutex>

#include "device/engine/time_texts.hpp"

namespace quenza::bt {
namespace {

std::mutex sinkMutex;
SystemLogSink& testSink() {
    static SystemLogSink sink;
    return sink;
}

}  // namespace

void systemLog(const std::string& line) {
    std::lock_guard lock(sinkMutex);
    if (testSink()) {
        testSink()(line);
        return;
    }
    std::fprintf(stderr, "%s quenza[bluetooth] %s\n", nowAsIsoString().c_str(), line.c_str());
    std::fflush(stderr);
    syslog(LOG_USER | LOG_INFO, "%s", line.c_str());
}

void setSystemLogSinkForTests(SystemLogSink sink) {
    std::lock_guard lock(sinkMutex);
    testSink() = std::move(sink);
}

std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace quenza::bt
