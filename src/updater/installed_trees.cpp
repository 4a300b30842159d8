#include "src/updater/installed_trees.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quenza::updater {
namespace {

namespace fs = std::filesystem;

// Names of what an update makes before its switch; anything of them found
// later is left over from one that did not finish.
constexpr const char* SCRATCH_PREFIXES[] = {".download-", ".incoming-", ".link-"};

[[noreturn]] void failAt(const fs::path& root, int error) {
    throw std::runtime_error("Failed to install the update at " + root.string() + ": " + std::strerror(error));
}

// The folder name a link of `root` names; empty when there is no such link.
std::string linkedName(const fs::path& root, const char* link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(root / link, error);
    return error ? std::string() : target.filename().string();
}

bool isScratch(const std::string& name) {
    for (const char* prefix : SCRATCH_PREFIXES) {
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

bool isTree(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.is_directory(error) && !entry.is_symlink(error) &&
           fs::is_regular_file(entry.path() / TREE_PROGRAM, error);
}

void syncPath(const fs::path& path, int flags) {
    const int fd = open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
    if (fd < 0) failAt(path, errno);
    const int synced = fsync(fd);
    const int error = errno;
    close(fd);
    if (synced != 0) failAt(path, error);
}

// Written to disk before the switch, so that no crash leaves `current`
// naming a folder whose files never reached it.
void syncTree(const fs::path& tree) {
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (entry.is_symlink()) continue;
        syncPath(entry.path(), entry.is_directory() ? O_DIRECTORY : 0);
    }
    syncPath(tree, O_DIRECTORY);
}

// Points `root`/`link` at `target` with one rename over the old link.
void replaceLink(const fs::path& root, const std::string& link, const std::string& target) {
    const fs::path fresh = root / (std::string(".link-") + link);
    std::error_code ignored;
    fs::remove(fresh, ignored);
    if (symlink(target.c_str(), fresh.c_str()) != 0) failAt(root, errno);
    if (rename(fresh.c_str(), (root / link).c_str()) != 0) failAt(root, errno);
}

// `version`, or when a folder of that name is taken (the same version
// installed once more before a restart), "<version>+2", "+3"...
std::string freeName(const fs::path& root, const std::string& version) {
    std::error_code error;
    std::string name = version;
    for (int n = 2; fs::exists(fs::symlink_status(root / name, error)); ++n) name = version + "+" + std::to_string(n);
    return name;
}

}  // namespace

std::optional<InstalledTrees> installedTrees(const std::string& program) {
    std::error_code error;
    const fs::path path = fs::canonical(program, error);
    if (error || path.filename() != fs::path(TREE_PROGRAM).filename() ||
        path.parent_path().filename() != fs::path(TREE_PROGRAM).parent_path()) {
        return std::nullopt;
    }
    const fs::path tree = path.parent_path().parent_path();
    const fs::path root = tree.parent_path();
    if (!fs::is_symlink(fs::symlink_status(root / "current", error))) return std::nullopt;
    const fs::path current = fs::canonical(root / "current", error);
    if (error || current.parent_path() != root) return std::nullopt;
    return InstalledTrees{root, tree.filename().string()};
}

std::string notInstalledText(const std::string& program) {
    return "Refused the update: " + program +
           " is not an installed application (PREFIX/" QUENZA_TREES_DIR "/<version>/bin/quenza beside the link "
           "PREFIX/" QUENZA_TREES_DIR "/current); updates install only there";
}

void requireFolderName(const std::string& version) {
    const bool plain = !version.empty() && version != "." && version != ".." &&
                       version.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-+") ==
                           std::string::npos;
    if (!plain) throw std::runtime_error("Refused the update: the version " + version + " cannot name a folder");
}

std::string packagedTreeFolder(const std::string& version) { return std::string(QUENZA_TREES_DIR) + "/" + version; }

TreesLock::TreesLock(const fs::path& root) {
    fd_ = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) failAt(root, errno);
    // On the folder itself, so that the lock leaves no file behind.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd_);
        if (error == EWOULDBLOCK) {
            throw std::runtime_error("Refused the update: another update is being installed into " + root.string());
        }
        failAt(root, error);
    }
}

TreesLock::~TreesLock() { close(fd_); }

void removeLeftovers(const InstalledTrees& trees) {
    const std::string current = linkedName(trees.root, "current");
    const std::string previous = linkedName(trees.root, "previous");
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(trees.root, error)) {
        const std::string name = entry.path().filename().string();
        const bool kept = name == trees.running || name == current || name == previous;
        if (isScratch(name) || (isTree(entry) && !kept)) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

fs::path switchTo(const InstalledTrees& trees, const fs::path& unpacked, const std::string& version) {
    const std::string replaced = linkedName(trees.root, "current");
    const std::string name = freeName(trees.root, version);
    syncTree(unpacked);
    if (rename(unpacked.c_str(), (trees.root / name).c_str()) != 0) failAt(trees.root, errno);
    syncPath(trees.root, O_DIRECTORY);
    if (name != trees.running) replaceLink(trees.root, "previous", trees.running);
    replaceLink(trees.root, "current", name);  // the switch
    syncPath(trees.root, O_DIRECTORY);
    // Installed by an earlier update and replaced before it ever ran.
    if (!replaced.empty() && replaced != trees.running && replaced != name) {
        std::error_code ignored;
        fs::remove_all(trees.root / replaced, ignored);
    }
    return trees.root / name;
}

void settleInstalledTrees(const std::string& program) {
    const auto trees = installedTrees(program);
    if (!trees || linkedName(trees->root, "current") != trees->running) return;
    try {
        const TreesLock lock(trees->root);
        std::error_code ignored;
        fs::remove(trees->root / "previous", ignored);
        removeLeftovers(*trees);
    } catch (const std::exception&) {
        // An update holds the folder (it tidies up itself), or it cannot be
        // written: the next start tries again.
    }
}

}  // namespace quenza::updater
