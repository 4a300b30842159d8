/*
 * Turns a session name into the path of a recording file and creates that file. cleanSessionName
 * takes out what could lead to another folder, getFilePath joins the result with a tag within the
 * length the file system takes, and createRecordingFile claims the path. getFilePath does not
 * clean the name it gets, so it must be given a cleaned one.
 */
#include "device/engine/recording_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include "device/base/utf8_text.hpp"
#include "device/logging/log.hpp"

namespace quenza::recording_file {
namespace {

bool isWhiteSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Bytes from 0x80 up are left alone here and in isWhiteSpace, so UTF-8 characters come through
// whole.
bool isUnsafe(unsigned char c) { return c == '/' || c == '\\' || c < 0x20 || c == 0x7F; }

}  // namespace

std::string cleanSessionName(const std::string& sessionName) {
    std::string cleaned;
    cleaned.reserve(sessionName.size());
    for (std::size_t i = 0; i < sessionName.size(); ++i) {
        const auto c = static_cast<unsigned char>(sessionName[i]);
        if (isWhiteSpace(c)) {
            // Compares with the original text, not the cleaned one, so only white space merges:
            // "a_ b" becomes "a__b".
            if (i == 0 || !isWhiteSpace(static_cast<unsigned char>(sessionName[i - 1]))) {
                cleaned.push_back('_');
            }
        } else if (isUnsafe(c)) {
            cleaned.push_back('_');
        } else {
            cleaned.push_back(static_cast<char>(c));
        }
    }
    // Runs after the loop on the whole name. Each replacement keeps the length and leaves no dot
    // at `at`, so the search moves on: "...x" becomes "__.x".
    for (std::size_t at = cleaned.find(".."); at != std::string::npos; at = cleaned.find("..", at)) {
        cleaned.replace(at, 2, "__");
    }
    return cleaned;
}

std::string generateRandomHash() {
    std::random_device device("/dev/urandom");
    // The cast comes before the shift, since shifting a 32-bit value by 32 is undefined.
    const std::uint64_t value = static_cast<std::uint64_t>(device()) << 32 | device();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::size_t fileNameLimit(const std::string& directory) {
    std::error_code error;
    std::filesystem::path folder = directory.empty() ? std::filesystem::path(".") : std::filesystem::path(directory);
    while (!std::filesystem::exists(folder, error) && folder.has_parent_path() && folder.parent_path() != folder) {
        folder = folder.parent_path();
    }
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // pathconf returns -1 both for an error and for "no limit"; NAME_MAX serves for both.
    return limit > 0 ? static_cast<std::size_t>(limit) : static_cast<std::size_t>(NAME_MAX);
}

std::string getFilePath(const std::string& directory, const std::string& cleanedName, const std::string& tag) {
    const std::string ending = "_" + tag + ".csv";
    const std::size_t limit = fileNameLimit(directory);
    // A 16-digit tag makes the ending 21 bytes, so a limit of 255 leaves 234 for the name. The
    // comparison keeps the unsigned subtraction from wrapping.
    const std::size_t room = limit > ending.size() ? limit - ending.size() : 0;
    return directory + "/" + utf8Prefix(cleanedName, room) + ending;
}

std::string withFreshTag(const std::string& directory, const std::string& fileName) {
    constexpr std::size_t TAG_DIGITS = 16;
    const std::string extension = ".csv";
    std::string name = fileName;
    if (name.size() >= extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0) {
        name.resize(name.size() - extension.size());
    }
    // 0 means "no tag": a tag needs 17 characters, the "_" included, so a real one starts at 1 or
    // later.
    const std::size_t tagAt = name.size() >= TAG_DIGITS + 1 ? name.size() - TAG_DIGITS : 0;
    const bool tagged = tagAt > 0 && name[tagAt - 1] == '_' &&
                        name.find_first_not_of("0123456789abcdef", tagAt) == std::string::npos;
    if (tagged) {
        name.resize(tagAt - 1);
    }
    return getFilePath(directory, name, generateRandomHash());
}

void createRecordingFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Saved at once, because building and logging the message may change errno.
        const int error = errno;
        log::info("Failed to create recording file at: " + path + " (" + std::strerror(error) + ")");
        throw RecordingFileError(error);
    }
    ::close(fd);
}

}  // namespace quenza::recording_file
