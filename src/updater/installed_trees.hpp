#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The installed application (cmake/install_layout.cmake): PREFIX/lib/quenza
// holds one folder per version, each with bin/quenza and
// lib/libquenza_device.so beside its liblsl, and the link `current` naming
// the folder PREFIX/bin/quenza starts. An update unpacks the new version's
// folder beside the others and renames a new `current` over the old one, so
// a start finds either the old application whole or the new one whole; the
// link `previous` keeps the folder that ran before until the new one has
// started once. Changes happen under an exclusive lock on PREFIX/lib/quenza.
namespace quenza::updater {

inline constexpr const char* TREE_PROGRAM = "bin/quenza";
inline constexpr const char* TREE_LIBRARY = "lib/libquenza_device.so";

struct InstalledTrees {
    std::filesystem::path root;  // PREFIX/lib/quenza
    std::string running;         // the folder of the program that asked
};

// The installation `program` (a canonical path) belongs to: it lies at
// ROOT/<folder>/bin/quenza and ROOT/current is a link to a folder of ROOT.
// Nothing for a program that runs from a build tree.
std::optional<InstalledTrees> installedTrees(const std::string& program);

// The refusal for a program that belongs to no installation.
std::string notInstalledText(const std::string& program);

// A version names its folder: refused (std::runtime_error) unless it is a
// plain name of letters, digits, ".", "-" and "+" (no "/", not "." or "..").
void requireFolderName(const std::string& version);

// Where a package holds the folder of `version`, from its root.
std::string packagedTreeFolder(const std::string& version);

// An exclusive hold on an installation's folder for one update or one tidy
// up; released with the object. One thread uses it.
class TreesLock {
public:
    // Throws std::runtime_error when another process holds it.
    explicit TreesLock(const std::filesystem::path& root);
    ~TreesLock();
    TreesLock(const TreesLock&) = delete;
    TreesLock& operator=(const TreesLock&) = delete;

private:
    int fd_ = -1;
};

// Removes what an update that never finished left in the installation
// (partial downloads and unpacked folders, folders no link names), keeping
// the running folder, `current`'s and `previous`'s. Needs the lock.
void removeLeftovers(const InstalledTrees& trees);

// Moves the checked folder `unpacked` (inside trees.root) into place as the
// folder of `version` and switches `current` to it with one rename; `previous`
// names the running folder from then on. A folder `current` named that never
// ran is removed. Needs the lock. Answers the new folder.
std::filesystem::path switchTo(const InstalledTrees& trees, const std::filesystem::path& unpacked,
                               const std::string& version);

// At a start of `program` from the folder `current` names: the update that
// brought it is over, so the folder that ran before it and every leftover go.
// Does nothing for a build tree, a folder `current` does not name, or while
// an update holds the lock.
void settleInstalledTrees(const std::string& program);

}  // namespace quenza::updater
