#pragma once

#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "src/updater/testing/tar_package.hpp"

// An installation under a test's own prefix, laid out as a release package
// unpacked there (testing::releaseTree), and what the tests ask of it.
namespace quenza::updater::testing {

class FakeInstallation {
public:
    FakeInstallation(std::filesystem::path prefix, const std::string& version) : prefix_(std::move(prefix)) {
        for (const Member& member : releaseTree(version)) {
            const std::filesystem::path path = prefix_ / member.path;
            std::filesystem::create_directories(path.parent_path());
            if (member.kind == Member::Kind::Folder) std::filesystem::create_directories(path);
            if (member.kind == Member::Kind::Link) std::filesystem::create_symlink(member.content, path);
            if (member.kind == Member::Kind::File) {
                std::ofstream(path, std::ios::binary) << member.content;
                chmod(path.c_str(), member.mode);
            }
        }
        program_ = (prefix_ / "lib/quenza" / version / "bin/quenza").string();
    }

    const std::filesystem::path& prefix() const { return prefix_; }
    std::filesystem::path root() const { return prefix_ / "lib/quenza"; }
    // The running program's file, as the updater is told it.
    const std::string& program() const { return program_; }

    // Every entry under the prefix: its kind and mode, a link's target, a file's bytes.
    std::map<std::string, std::string> picture() const {
        std::map<std::string, std::string> entries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix_)) {
            const std::string name = entry.path().lexically_relative(prefix_).string();
            if (entry.is_symlink()) {
                entries[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
            } else if (entry.is_directory()) {
                entries[name] = "folder";
            } else {
                std::ifstream in(entry.path(), std::ios::binary);
                const auto mode = static_cast<unsigned>(std::filesystem::status(entry.path()).permissions());
                entries[name] = "file " + std::to_string(mode) + " " + std::string(std::istreambuf_iterator<char>(in), {});
            }
        }
        return entries;
    }

    // What PREFIX/bin/quenza --version answers: the version a start runs.
    std::string launch() const {
        const std::string command = "'" + (prefix_ / "bin/quenza").string() + "' --version 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return "cannot start";
        std::string output;
        char chunk[256];
        for (std::size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
        pclose(pipe);
        return output;
    }

private:
    std::filesystem::path prefix_;
    std::string program_;
};

}  // namespace quenza::updater::testing
