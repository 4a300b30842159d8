#pragma once

#include <string>

namespace quenza::testing {

// A fresh temporary HOME for one test: sets HOME and clears the XDG variables
// and LOG_MODE, restoring nothing (each test runs in its own process under ctest).
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Captures what the process writes to a standard stream (1 or 2) while alive.
class CapturedStream {
public:
    explicit CapturedStream(int fd);
    ~CapturedStream();
    // Stops capturing and returns what was written.
    std::string finish();

private:
    int fd_;
    int saved_ = -1;
    std::string file_;
    bool finished_ = false;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

}  // namespace quenza::testing
