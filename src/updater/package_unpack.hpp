#pragma once

#include <cstdint>
#include <string>

// The release package is a tar archive compressed with gzip holding an
// installed prefix (bin/, lib/quenza/<version>/..., share/). libarchive reads
// it; every member is checked before anything of it is written.
namespace quenza::updater {

// Unpacks the members of the package open at `fd` (read from its start) that
// lie under `folder` ("lib/quenza/1.2.0") into the empty folder
// `destination`, which must be a canonical path. Every member of the package
// must have a relative path without "..", be a file, a folder or a symbolic
// link (no hard link, device, FIFO or socket), and all files together must
// hold at most `maxBytes`; a link that is unpacked must point downwards
// inside its own folder (relative, without ".."). Members outside `folder`
// are checked and skipped. Answers how many members were unpacked. Throws
// std::runtime_error ("Refused the update: ...") at the first fault, or when
// the archive is damaged or cut short; what was unpacked until then is the
// caller's to remove.
std::size_t unpackFolder(int fd, const std::string& folder, const std::string& destination, std::uint64_t maxBytes);

}  // namespace quenza::updater
