#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

// A fresh HOME under $QUENZA_TEST_TMP (else /tmp) with the XDG variables
// cleared and a private runtime folder, removed again when the object goes.
namespace quenza::window::testing {

class TemporaryHome {
public:
    explicit TemporaryHome(const char* name) {
        const char* base = std::getenv("QUENZA_TEST_TMP");
        const std::string folder = base ? base : "/tmp";
        std::filesystem::create_directories(folder);
        std::string pattern = folder + "/" + name + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + folder);
        path_ = pattern;
        setenv("HOME", path_.c_str(), 1);
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            unsetenv(variable);
        }
        // A runtime folder of its own, so that tests running side by side never
        // share the one-instance lock or anything else kept there.
        const std::string runtime = path_ + "/run";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    ~TemporaryHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::string& path() const { return path_; }
    std::string appData() const { return path_ + "/.local/share/com.quenza"; }

private:
    std::string path_;
};

}  // namespace quenza::window::testing
