/*
 * Packs text with brotli and wraps the result, through entry or bytes, in the non-owning forms
 * that the asset code reads.
 */
#pragma once

#include <span>
#include <string>

#include <brotli/encode.h>

#include "src/assets/asset_table.hpp"

// Helpers for tests that build asset tables by hand.
namespace quenza::assets::testing {

inline std::string brotli(const std::string& content) {
    std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
    std::size_t size = out.size();
    // `size` goes in as the room available and comes back as the packed length, to which `out` is
    // then cut.
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                          reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

inline std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies nothing: `path` and `stored` must outlive the entry, so neither may be a temporary.
inline AssetEntry entry(const char* path, const std::string& stored) {
    return {path, std::char_traits<char>::length(path), reinterpret_cast<const std::uint8_t*>(stored.data()),
            stored.size()};
}

}  // namespace quenza::assets::testing
