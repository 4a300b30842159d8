/*
 * Runs a shell command, collects its standard output until the pipe ends, and only then judges the
 * exit status, so output from a failed command is dropped in favour of an exception.
 */
#include "device/bluetooth/platform/known_devices.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace quenza {

std::string runReportCommand(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("popen() failed!");
    }
    // Closed on every path; the exit status is read from the close below.
    std::unique_ptr<FILE, int (*)(FILE*)> owner(pipe, pclose);
    std::string output;
    char buffer[128];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer - 1, pipe)) > 0) {
        output.append(buffer, got);
    }
    // release() gives up ownership first, so the pipe is not closed a second time when owner goes
    // out of scope.
    const int status = pclose(owner.release());
    if (status == -1) {
        throw std::runtime_error("Device report command could not be waited for: " + command);
    }
    if (WIFSIGNALED(status)) {
        throw std::runtime_error("Device report command was killed by signal " + std::to_string(WTERMSIG(status)) +
                                 ": " + command);
    }
    // The shell started by popen exits with 127 when it cannot find the command; this must precede
    // the general status check, which would also match.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        throw std::runtime_error("Device report command not found: " + command);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("Device report command failed with exit status " +
                                 std::to_string(WEXITSTATUS(status)) + ": " + command);
    }
    return output;
}

}  // namespace quenza
