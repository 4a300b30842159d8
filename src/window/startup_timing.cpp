#include "src/window/startup_timing.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

namespace quenza::window::startup {
namespace {

double secondsOf(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The kernel's start time of this process on the boot clock, to a tick
// (10 ms): enough to show what happens before main.
double processStartBoottime() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    if (end == std::string::npos) return secondsOf(CLOCK_BOOTTIME);
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    // Field 22 of stat is the start time; the text after ")" begins at field 3.
    for (int number = 3; number <= 22 && fields >> field; ++number) {
    }
    return std::strtod(field.c_str(), nullptr) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Marks {
    std::mutex mutex;
    std::set<std::string, std::less<>> printed;
    double start = processStartBoottime();
};

Marks& marks() {
    static Marks instance;
    return instance;
}

}  // namespace

bool enabled() {
    static const bool on = std::getenv("QUENZA_STARTUP_TIMING") != nullptr;
    return on;
}

void mark(std::string_view phase) {
    if (!enabled()) return;
    Marks& all = marks();
    const double boot = secondsOf(CLOCK_BOOTTIME);
    const double epoch = secondsOf(CLOCK_REALTIME);
    std::lock_guard lock(all.mutex);
    if (!all.printed.emplace(phase).second) return;
    std::fprintf(stderr, "[startup] %.1f ms %.*s (at %.6f)\n", (boot - all.start) * 1000.0,
                 static_cast<int>(phase.size()), phase.data(), epoch);
}

}  // namespace quenza::window::startup
