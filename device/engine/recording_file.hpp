#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

// Names and creates recording files.
namespace quenza::recording_file {

// Each run of white space becomes one "_"; so do path separators, control
// characters and "..", so that the name can never leave the chosen folder.
std::string cleanSessionName(const std::string& sessionName);

// 16 lowercase hexadecimal digits from 64 random bits.
std::string generateRandomHash();

// directory + "/" + cleaned name + "_" + tag + ".csv", the name shortened so
// that the file name fits the limit of the directory's file system.
std::string getFilePath(const std::string& directory, const std::string& cleanedName, const std::string& tag);

// A new path in `directory` for the recording whose file is named
// `fileName`: the same session name with a fresh tag (the name's
// "_<16 hex digits>.csv" ending, or its ".csv", gives way to a new one).
std::string withFreshTag(const std::string& directory, const std::string& fileName);

// The longest file name the directory's file system takes (NAME_MAX when it
// cannot be asked); a directory not made yet is asked through its nearest
// existing parent.
std::size_t fileNameLimit(const std::string& directory);

// The file could not be created; `error` is the system's errno.
class RecordingFileError : public std::runtime_error {
public:
    explicit RecordingFileError(int error) : std::runtime_error("Failed to create recording file"), error(error) {}
    const int error;
};

// Creates the file new and empty. Never cuts or follows an existing file:
// throws RecordingFileError ("Failed to create recording file") when the path
// exists or cannot be created.
void createRecordingFile(const std::string& path);

}  // namespace quenza::recording_file
