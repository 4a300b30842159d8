#pragma once

#include <cstddef>
#include <cstdint>

// The shape of a generated asset table: each file of a built web interface,
// Brotli-compressed, plus the CSP hash sources of its scripts. Tables are
// constant data written by asset_table_generator at build time.
namespace quenza::assets {

struct AssetEntry {
    const char* path;  // always begins with "/"
    std::size_t pathLength;
    const std::uint8_t* data;
    std::size_t dataLength;
};

struct AssetTableData {
    const AssetEntry* entries;
    std::size_t entryCount;
    const char* const* scriptHashes;  // "'sha256-<base64>'", one per script file
    std::size_t scriptHashCount;
};

}  // namespace quenza::assets
