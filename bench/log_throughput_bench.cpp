// Prints how many log lines per second the file sink writes, each line
// flushed to the file as the logger always does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "device/logging/file_logger.hpp"

namespace {

double linesPerSecond(quenza::FileLogger& logger, int threads, int linesPerThread) {
    const std::string message = "Packet counter 123 processed, 14 channels, battery 87%";
    // The clock also covers starting and joining the threads, a cost that shrinks per line as the
    // runs grow.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < linesPerThread; ++i) {
                logger.logInfo(message);
            }
        });
    }
    // The workers hold references to the message and the arguments, so all must end before this
    // function returns.
    for (auto& worker : workers) {
        worker.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return threads * linesPerThread / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 200000;
    // mkdtemp writes the real name over the X's, so this must be a writable array.
    char folder[] = "/tmp/quenza-log-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    {
        std::freopen("/dev/null", "w", stderr);  // the sink's size-check notices
        // The inner block destroys the logger before its folder is removed.
        quenza::FileLogger logger(std::string(folder) + "/veltrana_app_api.log");
        const double single = linesPerSecond(logger, 1, lines);
        // Splits the same total over four threads: 200000 lines become 50000 each.
        const double four = linesPerSecond(logger, 4, lines / 4);
        std::printf("file sink, flush per line: %.0f lines/s on 1 thread, %.0f lines/s on 4 threads (%d lines each run)\n",
                    single, four, lines);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
