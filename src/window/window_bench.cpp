// Starts window_test_host a few times and prints: the time from process start
// to the page's first script, the bridge round trip, and the proportional set
// size of the application with its web processes. Needs a display (run it
// under xvfb-run -a).
//
// usage: window_bench [path to window_test_host] [runs]

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

std::int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast widens the seconds before the multiplication: 5 s and 20 ns become 5000000020,
    // which 32 bits could not hold.
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The kernel lists children under the thread that created them, so the lists of all threads of
// `pid` are joined.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream in(task.path() / "children");
        for (pid_t child; in >> child;) children.push_back(child);
    }
    return children;
}

// Pss of `pid` and every descendant, in KiB.
long treePssKiB(pid_t pid) {
    long total = 0;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        // The colon keeps out the partial figures such as Pss_Anon. atol skips the blanks and
        // stops at the unit, so "Pss:    1234 kB" adds 1234; a file that cannot be read adds
        // nothing.
        if (line.starts_with("Pss:")) total += std::atol(line.c_str() + 4);
    }
    for (const pid_t child : childrenOf(pid)) total += treePssKiB(child);
    return total;
}

// The figures of one start; -1 stands for one that was not obtained.
struct Run {
    double firstScriptMs = -1;
    double roundTripMs = -1;
    double pssMiB = -1;
};

Run runOnce(const std::string& host, const fs::path& home) {
    int output[2];
    if (pipe(output) != 0) return {};
    // Taken before the fork, so that process creation and loading count too. The monotonic clock
    // is shared by all processes, which lets the host subtract this value from its own reading.
    const std::int64_t start = monotonicNanoseconds();
    const fs::path report = home / "report.json";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(output[1], 1);
        close(output[0]);
        setenv("HOME", home.c_str(), 1);
        setenv("QUENZA_BENCH_T0_NS", std::to_string(start).c_str(), 1);
        execl(host.c_str(), host.c_str(), "--report", report.c_str(), "--bench", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves without flushing the stdio buffers copied
        // from the parent, which would print their content twice.
        _exit(127);
    }
    // With our copy of the write end open, fgets would never see the end of the output if the host
    // died before READY.
    close(output[1]);
    Run run;
    FILE* lines = fdopen(output[0], "r");
    char line[512];
    while (std::fgets(line, sizeof line, lines) != nullptr) {
        const std::string text = line;
        // The prefix is 16 characters long, so "first-script-ms 412.5" is read from the 4 on.
        if (text.starts_with("first-script-ms ")) run.firstScriptMs = std::atof(text.c_str() + 16);
        // The host keeps running under --bench, so waiting for the end of its output would hang.
        // It writes the report before it prints READY, so the file is complete by then.
        if (text.starts_with("READY")) break;
    }
    // Let the page settle before measuring memory.
    usleep(1000 * 1000);
    run.pssMiB = treePssKiB(pid) / 1024.0;
    std::ifstream in(report);
    // With exceptions off, unreadable JSON gives a discarded value, which is no object, and the
    // round trip stays -1.
    const nlohmann::json results = nlohmann::json::parse(in, nullptr, false);
    if (results.is_object() && results.contains("roundTripMs")) run.roundTripMs = results["roundTripMs"];
    kill(pid, SIGTERM);
    // Reaps the host. The pipe is closed only afterwards, so output the host writes while ending
    // does not meet a closed pipe.
    waitpid(pid, nullptr, 0);
    std::fclose(lines);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string host = argc > 1 ? argv[1] : (fs::path(argv[0]).parent_path() / "window_test_host").string();
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "window_bench needs a display: run it under xvfb-run -a\n");
        return 2;
    }
    // The process id keeps benchmarks that run at the same time apart; the runs of one benchmark
    // share this home.
    const fs::path home = fs::temp_directory_path() / ("window-bench-" + std::to_string(getpid()));
    fs::create_directories(home);
    std::printf("%-4s %22s %22s %16s\n", "run", "start->first script ms", "bridge round trip ms", "PSS MiB (tree)");
    for (int i = 1; i <= runs; ++i) {
        const Run run = runOnce(host, home);
        std::printf("%-4d %22.1f %22.3f %16.1f\n", i, run.firstScriptMs, run.roundTripMs, run.pssMiB);
        std::fflush(stdout);
    }
    std::fflush(stdout);
    fs::remove_all(home);
    return 0;
}
