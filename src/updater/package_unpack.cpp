/*
 * Copies one folder of a gzip-compressed tar package to disk, refusing the package at the first
 * member that breaks the rules. unpackFolder drives a Reader and a DiskWriter through a single
 * pass: each header is checked, then the member is either skipped or renamed to lie under the
 * destination and written with its data. Since checking and writing alternate, a fault late in the
 * package can leave earlier members on disk. Paths are compared as lists of steps, so different
 * spellings of one path are treated alike.
 */
#include "src/updater/package_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <vector>

namespace quenza::updater {
namespace {

constexpr std::size_t READ_BLOCK_BYTES = 64 * 1024;

[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error("Refused the update: " + why); }

std::string member(const std::string& name) { return "the package's member " + name; }

// The steps of a relative path, without "." and empty ones; nothing when the
// path is absolute or climbs with "..".
std::optional<std::vector<std::string>> downwardSteps(const std::string& path) {
    if (path.empty() || path.front() == '/') return std::nullopt;
    std::vector<std::string> steps;
    std::size_t start = 0;
    // "./lib//quenza/" gives "lib" and "quenza". `start` may equal the size once, after a trailing
    // "/", which yields an empty step that is dropped; without a further "/" the step ends at the
    // end of the text.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string step = path.substr(start, end - start);
        if (step == "..") return std::nullopt;
        if (!step.empty() && step != ".") steps.push_back(step);
        start = end + 1;
    }
    return steps;
}

// Puts a "/" before each step, so the result can be appended to a folder's path: the steps lib,
// quenza, 1.2.0, bin from 3 on give "/bin". With no steps left it is empty.
std::string joined(const std::vector<std::string>& steps, std::size_t from) {
    std::string path;
    for (std::size_t i = from; i < steps.size(); ++i) path += "/" + steps[i];
    return path;
}

// Whole steps are compared, so "lib/quenza/1.2.01" does not count as lying under
// "lib/quenza/1.2.0", as it would in a comparison of characters.
bool startsWith(const std::vector<std::string>& steps, const std::vector<std::string>& prefix) {
    if (steps.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (steps[i] != prefix[i]) return false;
    }
    return true;
}

// Owns the libarchive handle that reads the package; the descriptor stays the caller's to close.
class Reader {
public:
    explicit Reader(int fd) : archive_(archive_read_new()) {
        if (archive_ == nullptr) throw std::runtime_error("the archive reader could not be made");
        archive_read_support_filter_gzip(archive_);
        archive_read_support_format_tar(archive_);
        // libarchive reads from the descriptor's current position, which an earlier reader may
        // have moved, so it is set back to the start first.
        if (lseek(fd, 0, SEEK_SET) != 0 || archive_read_open_fd(archive_, fd, READ_BLOCK_BYTES) != ARCHIVE_OK) {
            damaged();
        }
    }
    ~Reader() { archive_read_free(archive_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    archive* get() const { return archive_; }
    [[noreturn]] void damaged() const {
        const char* why = archive_error_string(archive_);
        refuse(std::string("the package is not a whole tar.gz archive: ") + (why ? why : "unreadable"));
    }

private:
    archive* archive_;
};

// Owns the libarchive handle that creates the members on disk.
class DiskWriter {
public:
    DiskWriter() : archive_(archive_write_disk_new()) {
        if (archive_ == nullptr) throw std::runtime_error("the archive writer could not be made");
        // Our own checks come first; libarchive's refuse the same again.
        archive_write_disk_set_options(archive_, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
    }
    ~DiskWriter() { archive_write_free(archive_); }
    DiskWriter(const DiskWriter&) = delete;
    DiskWriter& operator=(const DiskWriter&) = delete;

    archive* get() const { return archive_; }
    [[noreturn]] void failed(const std::string& path) const {
        const char* why = archive_error_string(archive_);
        throw std::runtime_error("Failed to unpack the update into " + path + ": " + (why ? why : "write error"));
    }

private:
    archive* archive_;
};

void requireAllowedKind(archive_entry* entry, const std::string& name) {
    // A hard link can carry the type of a regular file, so the type check below would not catch
    // it.
    if (archive_entry_hardlink(entry) != nullptr) refuse(member(name) + " is a hard link");
    const mode_t kind = archive_entry_filetype(entry);
    if (kind != AE_IFREG && kind != AE_IFDIR && kind != AE_IFLNK) {
        refuse(member(name) + " is neither a file, a folder nor a symbolic link");
    }
}

void requireDownwardLink(archive_entry* entry, const std::string& name) {
    const char* target = archive_entry_symlink(entry);
    // A target such as "lib/x" passes, while "/etc", "../x" and "." are refused; the last leaves
    // no steps, so it would name the folder itself.
    if (target == nullptr || !downwardSteps(target) || downwardSteps(target)->empty()) {
        refuse(member(name) + " links out of its folder (to " + (target ? target : "nothing") + ")");
    }
}

// The installed tree gets plain modes: no set-id bits, nothing writable but
// by its owner.
void setPlainMode(archive_entry* entry) {
    // Any execute bit makes a file 0755, otherwise it becomes 0644: 04711 turns into 0755 and 0600
    // into 0644. Symbolic links keep what the archive says.
    const mode_t kind = archive_entry_filetype(entry);
    if (kind == AE_IFDIR) archive_entry_set_perm(entry, 0755);
    if (kind == AE_IFREG) archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644);
}

// Hands the blocks over with their offsets, so gaps in a sparse file stay in place. A read fault
// is blamed on the package and a write fault on the destination.
void copyData(const Reader& reader, const DiskWriter& writer, const std::string& path) {
    for (;;) {
        const void* block = nullptr;
        std::size_t length = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(reader.get(), &block, &length, &offset);
        if (read == ARCHIVE_EOF) return;
        if (read != ARCHIVE_OK) reader.damaged();
        if (archive_write_data_block(writer.get(), block, length, offset) != ARCHIVE_OK) writer.failed(path);
    }
}

}  // namespace

std::size_t unpackFolder(int fd, const std::string& folder, const std::string& destination, std::uint64_t maxBytes) {
    const std::vector<std::string> folderSteps = downwardSteps(folder).value_or(std::vector<std::string>{});
    Reader reader(fd);
    DiskWriter writer;
    std::uint64_t total = 0;
    std::size_t unpacked = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        if (next != ARCHIVE_OK) reader.damaged();
        // Only gzip's trailer (length and checksum) shows an archive cut short
        // between two members.
        if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) refuse("the package is not compressed with gzip");
        // A member without a name becomes the empty path, for which downwardSteps answers nothing,
        // so it is refused below.
        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        const auto steps = downwardSteps(name);
        if (!steps) refuse(member(name) + " has an absolute path or one with \"..\"");
        requireAllowedKind(entry, name);
        if (archive_entry_filetype(entry) == AE_IFREG) {
            const la_int64_t size = archive_entry_size(entry);
            // Each size is tested alone before it is added, which also rules out negative ones.
            // With a limit of 100, files of 60 and 50 both pass here, and their total of 110 is
            // refused below.
            if (size < 0 || static_cast<std::uint64_t>(size) > maxBytes) {
                refuse(member(name) + " is larger than the limit of " + std::to_string(maxBytes) + " bytes");
            }
            // Files outside the wanted folder count too, so the limit covers the whole package and
            // not just what is written.
            total += static_cast<std::uint64_t>(size);
            if (total > maxBytes) refuse("the package unpacks to more than " + std::to_string(maxBytes) + " bytes");
        }
        // The wanted folder's own entry has no further steps and is skipped, since the destination
        // already stands for it.
        const bool inside = startsWith(*steps, folderSteps) && steps->size() > folderSteps.size();
        if (!inside) {
            // Skipping still reads through the data, so damage in a member that is not unpacked
            // stops the update as well.
            if (archive_read_data_skip(reader.get()) != ARCHIVE_OK) reader.damaged();
            continue;
        }
        if (archive_entry_filetype(entry) == AE_IFLNK) requireDownwardLink(entry, name);
        // With folder "lib/quenza/1.2.0" the member "lib/quenza/1.2.0/bin/quenza" lands at
        // destination + "/bin/quenza". The writer refuses to go through symbolic links anywhere in
        // this path, so the destination must contain none.
        const std::string path = destination + joined(*steps, folderSteps.size());
        archive_entry_set_pathname(entry, path.c_str());
        setPlainMode(entry);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) writer.failed(path);
        if (archive_entry_filetype(entry) == AE_IFREG) copyData(reader, writer, path);
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) writer.failed(path);
        ++unpacked;
    }
    // libarchive sets the final modes and times of folders only on closing, so errors can still
    // appear here; freeing the handle in the destructor would hide them.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) writer.failed(destination);
    return unpacked;
}

}  // namespace quenza::updater
