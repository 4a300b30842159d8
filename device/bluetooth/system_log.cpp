#include "device/bluetooth/system_log.hpp"

#include <syslog.h>

#include <cstdio>
#include <mutex>

#include "device/base/time_texts.hpp"

namespace quenza::bt {
namespace {

// Plain pointer, so it is usable while other static objects are destroyed
// (the client's last lines come from its destructor at exit).
std::mutex sinkMutex;
SystemLogSink* testSink = nullptr;

}  // namespace

void systemLog(const std::string& line) {
    std::lock_guard lock(sinkMutex);
    if (testSink != nullptr) {
        (*testSink)(line);
        return;
    }
    std::fprintf(stderr, "%s quenza[bluetooth] %s\n", nowAsIsoString().c_str(), line.c_str());
    std::fflush(stderr);
    syslog(LOG_USER | LOG_INFO, "%s", line.c_str());
}

void setSystemLogSinkForTests(SystemLogSink sink) {
    std::lock_guard lock(sinkMutex);
    delete testSink;
    testSink = sink ? new SystemLogSink(std::move(sink)) : nullptr;
}

std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace quenza::bt
