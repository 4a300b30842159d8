#pragma once

#include <string>

// Names and creates recording files.
namespace quenza::recording_file {

// Each run of white space becomes one "_"; so do path separators, control
// characters and "..", so that the name can never leave the chosen folder.
std::string cleanSessionName(const std::string& sessionName);

// 16 lowercase hexadecimal digits from 64 random bits.
std::string generateRandomHash();

// directory + "/" + cleaned name + "_" + tag + ".csv".
std::string getFilePath(const std::string& directory, const std::string& cleanedName, const std::string& tag);

// Creates the file new and empty. Never cuts or follows an existing file:
// throws std::runtime_error("Failed to create recording file") when the path
// exists or cannot be created.
void createRecordingFile(const std::string& path);

}  // namespace quenza::recording_file
