/*
 * Keeps the path of the running program's file and the program a restart should run, which is the
 * former until another is set.
 */
#include "src/window/program_path.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace quenza::window {

const std::string& programPath() {
    // Resolved once, even with several threads calling; a failure is kept too, as an empty path.
    static const std::string path = [] {
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::canonical("/proc/self/exe", error);
        return error ? std::string() : resolved.string();
    }();
    return path;
}

namespace {
std::mutex restartMutex;
std::string installedProgram;  // guarded by restartMutex
}  // namespace

std::string restartProgram() {
    std::lock_guard lock(restartMutex);
    return installedProgram.empty() ? programPath() : installedProgram;
}

// Setting an empty path makes restartProgram fall back to programPath() again.
void setRestartProgram(const std::string& path) {
    std::lock_guard lock(restartMutex);
    installedProgram = path;
}

}  // namespace quenza::window
