/*
 * Carries out the page's file commands on behalf of the router. registerWith binds each command
 * name to run, which turns the path arguments into checked paths through checkedPath and then
 * picks the operation by name. Failures leave by two routes: bad arguments, scope refusals and
 * read or write errors throw, while errors of the other file operations are collected in an error
 * code and returned as a failed result.
 */
#include "src/window/plugins/fs_plugin.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "device/base/atomic_file.hpp"
#include "src/window/plugins/arguments.hpp"

namespace quenza::window::plugins {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> COMMANDS{"copy_file", "exists",    "mkdir",      "read_dir",   "read_file",
                                        "read_text_file", "remove", "rename",   "truncate",   "write_file",
                                        "write_text_file"};
// These work on open-file handles, which the page never uses.
const std::vector<std::string> HANDLE_COMMANDS{"create", "ftruncate", "write", "read_text_file_lines",
                                               "read_text_file_lines_next"};

// The cast matters where char is signed: the byte 0xE9 would otherwise reach the page as -23
// instead of 233.
nlohmann::json bytesOf(const std::string& content) {
    nlohmann::json bytes = nlohmann::json::array();
    for (const char c : content) bytes.push_back(static_cast<unsigned char>(c));
    return bytes;
}

std::string readWhole(const std::string& path) {
    // On Linux a folder can be opened as a stream and fails only when read, which would look like
    // an empty file, so it is ruled out first.
    if (fs::is_directory(path)) throw std::runtime_error("failed to read " + path + ": is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("failed to open " + path + ": " + std::strerror(errno));
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// File data: a text, or a list of byte values.
std::string dataArgument(const nlohmann::json& args) {
    const nlohmann::json& data = member(args, "data");
    if (data.is_string()) return data.get<std::string>();
    if (!data.is_array()) throw std::invalid_argument("invalid argument \"data\": expected a text or a list of bytes");
    std::string bytes;
    bytes.reserve(data.size());
    for (const nlohmann::json& value : data) {
        // The range is tested on the wide type before narrowing, so 256 is rejected instead of
        // wrapping to 0. Fractional numbers such as 1.5 fail the integer test.
        if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > 255) {
            throw std::invalid_argument("invalid argument \"data\": a byte outside 0..255");
        }
        bytes.push_back(static_cast<char>(value.get<int>()));
    }
    return bytes;
}

// Appending writes to the file in place and creates it when missing. Without that option the whole
// content goes through the atomic writer.
void writeData(const std::string& path, const std::string& data, const nlohmann::json& options) {
    if (flagOption(options, "append")) {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << data;
        // The stream buffers its output, so a full disk may show only on flushing; testing the
        // stream before that could report success too early.
        if (!out.flush()) throw std::runtime_error("failed to append to " + path + ": " + std::strerror(errno));
        return;
    }
    if (!writeFileAtomically(path, data)) {
        throw std::runtime_error("failed to write " + path + ": " + std::strerror(errno));
    }
}

}  // namespace

// A base directory applies to relative paths only: "notes.txt" with code 14 becomes "notes.txt"
// inside the application-data folder, while "/tmp/a" ignores the code. The scope check comes after
// the joining, so it judges the full path. Callers must use the returned path, not the argument,
// because only the returned one was checked.
std::string FsPlugin::checkedPath(const nlohmann::json& args, const char* pathKey, const char* baseKey) const {
    std::string path = textArgument(args, pathKey);
    const nlohmann::json& base = member(member(args, "options"), baseKey);
    if (!base.is_null() && !path.starts_with('/')) {
        path = baseDirectory(base) + "/" + path;
    }
    const ScopeDecision decision = scope_.check(path);
    if (!decision.allowed) throw std::runtime_error(decision.error);
    return decision.resolvedPath;
}

CommandResult FsPlugin::run(const std::string& command, const nlohmann::json& args) const {
    const nlohmann::json& options = member(args, "options");
    std::error_code error;
    // Holds the error code by reference, so it reports whatever the last file operation stored at
    // the time of the call.
    const auto fail = [&](const std::string& what, const std::string& path) {
        return CommandResult::failure("failed to " + what + " " + path + ": " + error.message());
    };
    if (command == "rename" || command == "copy_file") {
        const bool rename = command == "rename";
        // Both paths are checked before anything is changed, so a refused destination leaves the
        // source untouched. These two commands come first because they have no "path" argument,
        // which the common check further down requires.
        const std::string from = checkedPath(args, rename ? "oldPath" : "fromPath", rename ? "oldPathBaseDir" : "fromPathBaseDir");
        const std::string to = checkedPath(args, rename ? "newPath" : "toPath", rename ? "newPathBaseDir" : "toPathBaseDir");
        if (rename) {
            fs::rename(from, to, error);
        } else {
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
        }
        return error ? fail(rename ? "rename" : "copy", from) : CommandResult::success();
    }
    // Answered before any path is read, so the page gets this explanation even when the call
    // carries no path.
    if (std::find(HANDLE_COMMANDS.begin(), HANDLE_COMMANDS.end(), command) != HANDLE_COMMANDS.end()) {
        return CommandResult::failure("plugin:fs|" + command + " works on file handles, which this shell does not offer");
    }
    const std::string path = checkedPath(args, "path", "baseDir");
    if (command == "exists") return CommandResult::success(fs::exists(fs::symlink_status(path, error)));
    // Text files are also answered as byte values, so content that is not valid UTF-8 does not
    // have to fit into a JSON string.
    if (command == "read_file" || command == "read_text_file") return CommandResult::success(bytesOf(readWhole(path)));
    if (command == "write_file" || command == "write_text_file") {
        writeData(path, dataArgument(args), options);
        return CommandResult::success();
    }
    if (command == "mkdir") {
        if (flagOption(options, "recursive")) {
            fs::create_directories(path, error);
            // create_directories reports no error when the path already exists, so this makes sure
            // that what exists is a folder.
            if (!error && !fs::is_directory(path)) error = std::make_error_code(std::errc::not_a_directory);
        } else if (!fs::create_directory(path, error) && !error) {
            error = std::make_error_code(std::errc::file_exists);
        }
        return error ? fail("create folder", path) : CommandResult::success();
    }
    if (command == "remove") {
        if (flagOption(options, "recursive")) {
            fs::remove_all(path, error);
        } else if (!fs::remove(path, error) && !error) {
            error = std::make_error_code(std::errc::no_such_file_or_directory);
        }
        return error ? fail("remove", path) : CommandResult::success();
    }
    if (command == "truncate") {
        const nlohmann::json& length = member(args, "len");
        // A missing or null length empties the file, and 5 cuts or extends it to five bytes.
        // Negative, fractional or text values are rejected on the next line, before the file is
        // resized.
        const auto size = length.is_number_unsigned() ? length.get<std::uintmax_t>() : 0;
        if (!length.is_null() && !length.is_number_unsigned()) throw std::invalid_argument("invalid argument \"len\"");
        fs::resize_file(path, size, error);
        return error ? fail("truncate", path) : CommandResult::success();
    }
    if (command == "read_dir") {
        nlohmann::json entries = nlohmann::json::array();
        // If the folder cannot be opened, the iterator starts at its end, the loop is skipped and
        // the error is reported below. The folder and file tests follow links, so a link to a
        // folder has both isDirectory and isSymlink true.
        for (const auto& entry : fs::directory_iterator(path, error)) {
            entries.push_back({{"name", entry.path().filename().string()},
                               {"isDirectory", entry.is_directory()},
                               {"isFile", entry.is_regular_file()},
                               {"isSymlink", entry.is_symlink()}});
        }
        return error ? fail("read folder", path) : CommandResult::success(entries);
    }
    return CommandResult::failure("Command plugin:fs|" + command + " not found");
}

void FsPlugin::registerWith(CommandRouter& router) const {
    std::vector<std::string> all = COMMANDS;
    all.insert(all.end(), HANDLE_COMMANDS.begin(), HANDLE_COMMANDS.end());
    for (const std::string& command : all) {
        // The handler keeps a pointer to this plug-in, so the object must stay alive and in place
        // as long as the router can call it. The command name is copied, since the list is local.
        router.registerPlugin("plugin:fs|" + command,
                              CommandHandler([this, command](const nlohmann::json& args, WindowHandle&) {
                                  return run(command, args);
                              }));
    }
}

}  // namespace quenza::window::plugins
