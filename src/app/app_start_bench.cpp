// Starts the application a few times with simulated headsets and prints: the
// time from asking for it to the page's first answered get_devices, and the
// proportional set size of the application with its web processes. Needs a
// display (run it under xvfb-run -a) and WebKitWebDriver.
//
// usage: app_start_bench [path to quenza] [runs]

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "src/window/testing/web_driver.hpp"

namespace {

namespace fs = std::filesystem;

double nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// Pss of `pid` and every descendant, in KiB.
long treePssKiB(pid_t pid) {
    long total = 0;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.starts_with("Pss:")) total += std::atol(line.c_str() + 4);
    }
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "children");
        for (pid_t child; in >> child;) total += treePssKiB(child);
    }
    return total;
}

pid_t findProgram(const std::string& program) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::error_code ignored;
        if (fs::read_symlink(entry.path() / "exe", ignored) == program) return std::atoi(entry.path().filename().c_str());
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program =
        fs::canonical(argc > 1 ? fs::path(argv[1]) : fs::path(argv[0]).parent_path() / "quenza").string();
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "app_start_bench needs a display: run it under xvfb-run -a\n");
        return 2;
    }
    const fs::path home = fs::temp_directory_path() / ("app-start-bench-" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("QUENZA_BLUETOOTH", "sim", 1);
    std::printf("%-4s %28s %16s\n", "run", "start->first get_devices ms", "PSS MiB (tree)");
    for (int i = 1; i <= runs; ++i) {
        quenza::window::testing::WebDriver driver;
        const double start = nowMs();
        driver.start(program);
        double firstAnswer = -1;
        for (int tries = 0; tries < 200; ++tries) {
            const nlohmann::json reply = driver.invoke("get_devices");
            if (reply.contains("value") && reply["value"].is_string() && reply["value"].get<std::string>().starts_with("[")) {
                firstAnswer = nowMs() - start;
                break;
            }
        }
        usleep(1000 * 1000);  // let the page settle before measuring memory
        const pid_t pid = findProgram(program);
        const double pss = pid > 0 ? treePssKiB(pid) / 1024.0 : -1;
        std::printf("%-4d %28.1f %16.1f\n", i, firstAnswer, pss);
        std::fflush(stdout);
        driver.stop();
        usleep(500 * 1000);
    }
    fs::remove_all(home);
    return 0;
}
