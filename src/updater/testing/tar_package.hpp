/*
 * Builds tar packages in memory from a list of Member values. The small helpers make single
 * members, releaseTree combines them into a complete installed prefix, and tarGz writes any such
 * list out in the order given. tarGz does not check paths or link targets itself, so a test can
 * change or add members to get a package that ought to be refused.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

// Release packages for the updater's tests, made with libarchive as a tar.gz
// in memory: whatever members a test asks for, hostile ones included.
namespace quenza::updater::testing {

// One entry of a package. `content` has no effect for folders and FIFOs, and `mode` goes into the
// archive as it stands, set-id bits included.
struct Member {
    enum class Kind { File, Folder, Link, HardLink, Fifo };
    std::string path;
    Kind kind = Kind::File;
    std::string content;  // a file's bytes, or what a link names
    mode_t mode = 0644;
};

inline Member file(std::string path, std::string content, mode_t mode = 0644) {
    return {std::move(path), Member::Kind::File, std::move(content), mode};
}
inline Member folder(std::string path) { return {std::move(path), Member::Kind::Folder, {}, 0755}; }
inline Member link(std::string path, std::string target) {
    return {std::move(path), Member::Kind::Link, std::move(target), 0777};
}

// A program that answers "--version" as the real one does.
inline std::string programSaying(const std::string& line) { return "#!/bin/sh\necho '" + line + "'\n"; }

// An installed prefix as cmake --install makes it for `version`.
inline std::vector<Member> releaseTree(const std::string& version) {
    const std::string tree = "lib/quenza/" + version;
    // Folders come before what they hold. The links are relative, so the tree works under any
    // prefix: bin/quenza leads through `current`, whose target is just the version, to the program
    // in that version's folder.
    return {folder("bin"),
            link("bin/quenza", "../lib/quenza/current/bin/quenza"),
            folder("lib"),
            folder("lib/quenza"),
            folder(tree),
            folder(tree + "/bin"),
            file(tree + "/bin/quenza", programSaying("Quenza " + version), 0755),
            folder(tree + "/lib"),
            file(tree + "/lib/libquenza_device.so", "device library " + version),
            file(tree + "/lib/liblsl.so", "liblsl"),
            link("lib/quenza/current", version),
            folder("share"),
            folder("share/applications"),
            file("share/applications/com.quenza.desktop", "[Desktop Entry]\n")};
}

// With `gzip` false the result is a plain tar archive, which unpackFolder refuses although
// libarchive can read it.
inline std::string tarGz(const std::vector<Member>& members, bool gzip = true) {
    std::string bytes;
    archive* writer = archive_write_new();
    if (gzip) archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_set_bytes_in_last_block(writer, 1);  // no padding after the compressed stream
    // libarchive passes `&bytes` back to the callback as `out`. Returning the full length tells it
    // that everything was taken; a smaller number would mean a partial write.
    archive_write_open(writer, &bytes, nullptr,
                       [](archive*, void* out, const void* data, size_t length) -> la_ssize_t {
                           static_cast<std::string*>(out)->append(static_cast<const char*>(data), length);
                           return static_cast<la_ssize_t>(length);
                       },
                       nullptr);
    for (const Member& member : members) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.path.c_str());
        archive_entry_set_perm(entry, member.mode);
        // A fixed time keeps the members' headers independent of when the test runs.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (member.kind) {
            case Member::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // A tar header comes before the data and states its length, so the size must be
                // known before the header is written.
                archive_entry_set_size(entry, static_cast<la_int64_t>(member.content.size()));
                break;
            case Member::Kind::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case Member::Kind::Link:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, member.content.c_str());
                break;
            case Member::Kind::HardLink:
                // The type stays that of a regular file; the link target set next is what makes it
                // a hard link in the archive.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, member.content.c_str());
                break;
            case Member::Kind::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        if (archive_write_header(writer, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer));
        // Only files have data after their header; a link's target is already part of the header.
        if (member.kind == Member::Kind::File && !member.content.empty()) {
            archive_write_data(writer, member.content.data(), member.content.size());
        }
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and flushes the compressor into `bytes`, so it must
    // happen before `bytes` is returned.
    archive_write_close(writer);
    archive_write_free(writer);
    return bytes;
}

}  // namespace quenza::updater::testing
