#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quenza::testing {

// A fresh temporary HOME for one test, "<name>-XXXXXX" under $QUENZA_TEST_TMP
// (else the system's temporary folder): sets HOME and clears the XDG folders
// and LOG_MODE, restoring nothing (each test runs in its own process under
// ctest); removed again when the object goes. With Runtime::Own, a runtime
// folder of its own ("run" under it) as XDG_RUNTIME_DIR, so that tests running
// side by side never share the one-instance lock or anything else kept there.
// Header only: the shell's tests use it too.
class TempHome {
public:
    enum class Runtime { Inherited, Own };

    explicit TempHome(const std::string& name = "home", Runtime runtime = Runtime::Inherited) {
        const char* base = std::getenv("QUENZA_TEST_TMP");
        const std::string root =
            base != nullptr && *base != '\0' ? base : std::filesystem::temp_directory_path().string();
        std::filesystem::create_directories(root);
        std::string pattern = root + "/" + name + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed in " + root);
        }
        path_ = pattern;
        setenv("HOME", path_.c_str(), 1);
        for (const char* variable :
             {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "LOG_MODE"}) {
            unsetenv(variable);
        }
        if (runtime == Runtime::Own) {
            const std::string folder = path_ + "/run";
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
            setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        }
    }
    ~TempHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }
    // The application's data folder under it.
    std::string appData() const { return path_ + "/.local/share/com.quenza"; }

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
