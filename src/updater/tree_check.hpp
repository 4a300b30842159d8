#pragma once

#include <filesystem>
#include <string>

namespace quenza::updater {

// Refuses an unpacked folder unless it holds a program and a device library
// of `version`: bin/quenza and lib/libquenza_device.so are files, and
// "bin/quenza --version", run with that folder's library, answers
// "Quenza <version>" (the program refuses to start beside a library of
// another version). Throws std::runtime_error ("Refused the update: ...").
void requireApplicationOf(const std::filesystem::path& tree, const std::string& version);

}  // namespace quenza::updater
