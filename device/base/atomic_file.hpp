#pragma once

#include <string>

namespace quenza {

// Replaces the file at `path` with `content`: writes a temporary sibling,
// flushes it to disk, then renames it over the target, so that a failed write
// never leaves the file empty or half written. Returns false on any failure;
// the old file is then unchanged.
bool writeFileAtomically(const std::string& path, const std::string& content);

}  // namespace quenza
