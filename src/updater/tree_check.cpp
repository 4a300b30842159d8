/*
 * Decides whether an unpacked folder really holds the application of the expected version, by
 * looking for its two main files and then running its program. requireApplicationOf first checks
 * the files, then lets runVersion start the program with a cleaned environment, a time limit and a
 * bounded record of its output. The exit status and the output come back in a Run and are turned
 * into a refusal or a silent success. The program really runs here, so the package's signature has
 * to be verified before this check.
 */
#include "src/updater/tree_check.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "config/app_identity.hpp"
#include "src/updater/installed_trees.hpp"

extern char** environ;

namespace quenza::updater {
namespace {

namespace fs = std::filesystem;

constexpr auto VERSION_RUN_TIMEOUT = std::chrono::seconds(30);
// Tested before each append of up to 512 bytes, so the kept output can reach 4095 + 512 = 4607
// bytes.
constexpr std::size_t MAX_OUTPUT_BYTES = 4096;

[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error("Refused the update: " + why); }

struct Run {
    bool timedOut = false;  // and was killed
    int status = -1;        // as waitpid gives it; -1 when it could not be started
    std::string output;     // or why it could not be started
};

// The environment without LD_LIBRARY_PATH, which would outrank the
// program's own run path and load another folder's library.
std::vector<char*> environmentForTree() {
    // Only the pointers are copied; the strings still belong to `environ`, which must not change
    // until the program is started. The 16 characters compared include the "=", so a longer name
    // with the same beginning is kept.
    std::vector<char*> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "LD_LIBRARY_PATH=", 16) != 0) variables.push_back(*variable);
    }
    variables.push_back(nullptr);
    return variables;
}

// `program --version`, its standard output and error together.
Run runVersion(const std::string& program) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the new program; it gets only the copies made as
    // descriptors 1 and 2.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::string path = program;
    std::string option = "--version";
    char* argv[] = {path.data(), option.data(), nullptr};
    std::vector<char*> environment = environmentForTree();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    // As long as this process held a write end, the read below would never see the end of the
    // output.
    close(pipeFds[1]);
    Run run;
    if (spawned != 0) {
        close(pipeFds[0]);
        run.output = std::strerror(spawned);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + VERSION_RUN_TIMEOUT;
    for (;;) {
        // The time left is worked out anew each round, so output in small pieces cannot extend the
        // limit: after 29.5 s poll waits at most 500 ms. Zero or less ends the loop first, as a
        // negative timeout would make poll wait forever.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) {
            kill(pid, SIGKILL);
            run.timedOut = true;
            break;
        }
        char chunk[512];
        const ssize_t got = read(pipeFds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Output beyond the limit is read and dropped, because a program facing a full pipe would
        // block instead of exiting.
        if (run.output.size() < MAX_OUTPUT_BYTES) run.output.append(chunk, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    // A killed program is waited for too, otherwise it would remain as a zombie.
    while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    return run;
}

// The added newline lets the first line match like the others. Only whole lines ended by a newline
// count, so "X 1.2\n" does not contain the line "X 1".
bool hasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

std::string firstLine(const std::string& text) {
    const std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? "no output" : line;
}

}  // namespace

void requireApplicationOf(const fs::path& tree, const std::string& version) {
    std::error_code error;
    // With an error code given, a missing or unreadable path answers false instead of throwing, so
    // it ends in the refusal.
    for (const char* part : {TREE_PROGRAM, TREE_LIBRARY}) {
        if (!fs::is_regular_file(tree / part, error)) refuse("the package holds no " + std::string(part) + " of version " + version);
    }
    const Run run = runVersion((tree / TREE_PROGRAM).string());
    if (run.timedOut) refuse("the package's program did not answer its version within 30 s");
    // The timeout is handled above because a killed program would also fail this test, with a
    // misleading message. The -1 of a failed start is no real wait status, so it is tested before
    // the macros.
    if (run.status == -1 || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
        refuse("the package's program does not start: " + firstLine(run.output));
    }
    const std::string expected = std::string(app::PRODUCT_NAME) + " " + version;
    // The expected line may stand anywhere in the output, so warnings printed around it do not
    // cause a refusal.
    if (!hasLine(run.output, expected)) {
        refuse("the package's program is \"" + firstLine(run.output) + "\", not " + expected);
    }
}

}  // namespace quenza::updater
