#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// A program a test starts, in a process group of its own so that what it
// starts in turn (a driven program, WebKit's processes) goes with it. The
// whole group is ended when the object goes, on every way out of a test,
// failed assertions and exceptions included; should the test itself crash,
// the program is killed with it (setpriv's parent-death signal), so no
// orphan keeps the test's output open and the run waiting. The program starts
// with no signal blocked, whatever the test's threads block.
// Threads: the test's thread only.
namespace quenza::testing {

class ChildProcess {
public:
    // Starts `arguments` (found on PATH), in `workingFolder` when one is
    // given; standard output and error go to `output` when one is given,
    // standard error to `errorOutput` instead when that is given too.
    explicit ChildProcess(std::vector<std::string> arguments, const std::string& output = "",
                          const std::string& errorOutput = "", const std::string& workingFolder = "") {
        arguments.insert(arguments.begin(), {"setpriv", "--pdeathsig", "KILL", "--"});
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!output.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (errorOutput.empty()) posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        if (!errorOutput.empty()) {
            posix_spawn_file_actions_addopen(&actions, 2, errorOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
        if (posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~ChildProcess() { end(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The program's id, which is also its process group's.
    pid_t pid() const { return pid_; }
    bool running() {
        reap(false);
        return pid_ > 0 && !status_;
    }
    // Waits up to `limit` for the program to end by itself; answers its wait
    // status, or nothing when it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && !reap(false) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }
    // Ends the whole group: SIGTERM, then SIGKILL to what is left after
    // `grace`; the program itself is reaped. Safe to call again.
    void end(std::chrono::milliseconds grace = std::chrono::seconds(5)) {
        if (pid_ <= 0 || ended_) return;
        kill(-pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (groupAlive() && std::chrono::steady_clock::now() < deadline) {
            reap(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(-pid_, SIGKILL);
        reap(true);
        ended_ = true;
    }

private:
    // The group outlives its leader while a member runs; a reaped leader's
    // id is not reused while its group exists.
    bool groupAlive() {
        reap(false);
        return kill(-pid_, 0) == 0;
    }
    bool reap(bool block) {
        if (status_ || pid_ <= 0) return status_.has_value();
        int status = 0;
        const pid_t done = waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (done == pid_) status_ = status;
        return status_.has_value();
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
    bool ended_ = false;
};

}  // namespace quenza::testing
