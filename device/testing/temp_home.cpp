/*
 * Captures a standard stream by pointing its descriptor at a temporary file, and reads or writes
 * whole files for tests. The original descriptor is kept as a duplicate until finish() puts it
 * back.
 */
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

CapturedStream::CapturedStream(int fd) : fd_(fd) {
    // Output buffered earlier goes to the old target, not into the capture.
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
    // A second call, such as the destructor's after an explicit finish, returns an empty string.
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
