#include "device/testing/temp_home.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace quenza::testing {

TempHome::TempHome() {
    const char* base = std::getenv("QUENZA_TEST_TMP");
    std::string root = base != nullptr && *base != '\0' ? base : std::filesystem::temp_directory_path().string();
    std::filesystem::create_directories(root);
    std::string pattern = root + "/home-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        std::abort();
    }
    path_ = buffer.data();
    setenv("HOME", path_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("LOG_MODE");
}

TempHome::~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

CapturedStream::CapturedStream(int fd) : fd_(fd) {
    std::cout.flush();
    std::cerr.flush();
    char name[] = "/tmp/quenza-capture-XXXXXX";
    const int file = mkstemp(name);
    file_ = name;
    saved_ = dup(fd_);
    dup2(file, fd_);
    close(file);
}

CapturedStream::~CapturedStream() { finish(); }

std::string CapturedStream::finish() {
    if (finished_) {
        return {};
    }
    finished_ = true;
    std::cout.flush();
    std::cerr.flush();
    dup2(saved_, fd_);
    close(saved_);
    std::string content = readFile(file_);
    std::remove(file_.c_str());
    return content;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace quenza::testing
