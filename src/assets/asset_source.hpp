#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/assets/asset_table.hpp"

namespace quenza::assets {

// Brotli-decodes `compressed`; nothing when the stream is broken or truncated.
std::optional<std::string> decompress(std::span<const std::uint8_t> compressed);

// The embedded files as the window shell reads them. Immutable after
// construction, so any thread may call it; each get decodes afresh.
class AssetSource {
public:
    using PageHashes = std::map<std::string, std::vector<std::string>>;

    explicit AssetSource(const AssetTableData& table, PageHashes pageHashes = {});

    // The unpacked file at exactly `path`; nothing when absent or undecodable.
    std::optional<std::string> get(std::string_view path) const;
    // Whether the table has an entry at `path`, decodable or not.
    bool contains(std::string_view path) const;
    // Every entry as (path, stored bytes), in table order.
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list() const;
    // The script hashes of every page, then those of `path` itself.
    std::vector<std::string> hashes(std::string_view path) const;

private:
    const AssetEntry* find(std::string_view path) const;

    const AssetTableData& table_;
    PageHashes pageHashes_;
    std::unordered_map<std::string_view, const AssetEntry*> byPath_;
};

}  // namespace quenza::assets
