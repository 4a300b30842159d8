// The built program's answers to --help, --version and options it does not
// know: printed and ended before any window or the one-instance lock, so they
// work without a display and while another Quenza runs.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/app_identity.hpp"
#include "src/app/single_instance.hpp"
#include "device/testing/child_process.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza::app {
namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Answer {
    int status = -1;
    std::string out;
    std::string err;
};

Answer runProgram(const std::string& home, const std::vector<std::string>& arguments) {
    const char* program = std::getenv("QUENZA_APP");
    if (program == nullptr) throw std::runtime_error("QUENZA_APP names no program");
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::string out = home + "/out.txt";
    const std::string err = home + "/err.txt";
    quenza::testing::ChildProcess child(command, out, err);
    if (!child.started()) throw std::runtime_error("cannot start " + std::string(program));
    const auto status = child.waitForExit(std::chrono::seconds(20));
    Answer answer{-1, contents(out), contents(err)};
    if (status && WIFEXITED(*status)) answer.status = WEXITSTATUS(*status);
    return answer;
}

struct Case {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> inOut;  // each must appear on standard output
    std::vector<std::string> inErr;  // each must appear on standard error
};

TEST(CommandLine, HelpVersionAndRefusalsAnswerWithoutWindowOrLock) {
    const std::string version = std::string(PRODUCT_NAME) + " " + std::string(VERSION) + "\n";
    const std::vector<std::string> help{"Usage:", "--automation", "automated tests", "--version", "--help"};
    const std::string hint = "--help";
    const std::vector<Case> cases{
        {{"--version"}, 0, {version}, {}},
        {{"--automation", "--version"}, 0, {version}, {}},
        {{"--help"}, 0, help, {}},
        {{"-h"}, 0, help, {}},
        {{"--no-such-option"}, 2, {}, {"Unknown option --no-such-option", hint}},
        {{"-z"}, 2, {}, {"Unknown option -z", hint}},
        {{"--automation", "--bogus"}, 2, {}, {"Unknown option --bogus", hint}},
        {{"stray-argument"}, 2, {}, {"stray-argument", hint}},
    };
    // No display: none of these may need one.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QUENZA_BLUETOOTH", "sim", 1);
    for (const bool lockHeld : {false, true}) {
        quenza::testing::TempHome home("app-command-line", quenza::testing::TempHome::Runtime::Own);
        // Held here, the lock would make a program that takes it answer "already running".
        if (lockHeld) {
            ASSERT_TRUE(takeInstanceLock(instanceLockPath()));
        }
        for (const Case& c : cases) {
            std::string line;
            for (const std::string& argument : c.arguments) line += argument + " ";
            SCOPED_TRACE(line + (lockHeld ? "(lock held)" : "(lock free)"));
            const Answer answer = runProgram(home.path(), c.arguments);
            EXPECT_EQ(answer.status, c.status) << answer.out << answer.err;
            if (c.arguments.back() == "--version") {
                EXPECT_EQ(answer.out, version);
            }
            for (const std::string& text : c.inOut) EXPECT_NE(answer.out.find(text), std::string::npos) << answer.out;
            for (const std::string& text : c.inErr) EXPECT_NE(answer.err.find(text), std::string::npos) << answer.err;
            // Nothing else is said: no "already running", no display error.
            EXPECT_EQ(c.status == 0 ? answer.err : answer.out, "");
        }
    }
}

// A library that answers another version (the stub, preloaded, answers for
// it) ends every start, --version included, with one line naming both.
TEST(CommandLine, ADeviceLibraryOfAnotherVersionEndsStartUpWithOneLineNamingBothVersions) {
    const char* stub = std::getenv("QUENZA_VERSION_STUB");
    ASSERT_NE(stub, nullptr) << "QUENZA_VERSION_STUB names no library";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QUENZA_BLUETOOTH", "sim", 1);
    quenza::testing::TempHome home("app-library-version", quenza::testing::TempHome::Runtime::Own);
    setenv("LD_PRELOAD", stub, 1);
    const std::vector<std::vector<std::string>> starts{{"--version"}, {}, {"--automation"}};
    std::vector<Answer> answers;
    for (const auto& arguments : starts) answers.push_back(runProgram(home.path(), arguments));
    unsetenv("LD_PRELOAD");
    const std::string line = std::string(PRODUCT_NAME) + " " + std::string(VERSION) + " cannot start: its device library " +
                             stub + " is version 9.9.9, not " + std::string(VERSION) + "\n";
    for (const Answer& answer : answers) {
        EXPECT_EQ(answer.status, 1);
        EXPECT_EQ(answer.err, line);
        EXPECT_EQ(answer.out, "");
    }
}

}  // namespace
}  // namespace quenza::app
