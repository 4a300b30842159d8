/*
 * Looks up Brotli-compressed files in a constant table and unpacks them on request. The
 * constructor indexes the table by path; get goes through find to the stored bytes and hands them
 * to decompress, while list and hashes read the table directly. The index and the views from list
 * point into the table's memory, so the table has to outlive both the source and those views.
 */
#include "src/assets/asset_source.hpp"

#include <array>
#include <memory>

#include <brotli/decode.h>

namespace quenza::assets {
namespace {

constexpr std::size_t WORK_BUFFER = 4096;

}  // namespace

std::optional<std::string> decompress(std::span<const std::uint8_t> compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(compressed.size());
    std::array<std::uint8_t, WORK_BUFFER> buffer{};
    std::size_t consumed = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    while (true) {
        // Feeds at most 4096 bytes a round: 10000 bytes go in as 4096, 4096 and 1808.
        const std::size_t chunk = std::min(WORK_BUFFER, compressed.size() - consumed);
        std::size_t availableIn = chunk;
        const std::uint8_t* nextIn = compressed.data() + consumed;
        // One piece of input can unpack to more than the buffer holds, so the decoder is called
        // again with a fresh buffer while it keeps its place in the input.
        do {
            std::size_t availableOut = buffer.size();
            std::uint8_t* nextOut = buffer.data();
            result = BrotliDecoderDecompressStream(decoder.get(), &availableIn, &nextIn, &availableOut, &nextOut,
                                                   nullptr);
            // What the call left free is subtracted to get the bytes it wrote. Appending comes
            // before the result is examined, so the last piece is kept too.
            out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - availableOut);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        consumed += chunk - availableIn;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean the entry is not what was stored.
            return consumed == compressed.size() ? std::optional<std::string>(std::move(out)) : std::nullopt;
        }
        // When the decoder still wants input but all of it is used up, the stream is truncated.
        // Empty input ends here in the first round.
        if (result == BROTLI_DECODER_RESULT_ERROR || consumed == compressed.size()) {
            return std::nullopt;
        }
    }
}

AssetSource::AssetSource(const AssetTableData& table, PageHashes pageHashes)
    : table_(table), pageHashes_(std::move(pageHashes)) {
    for (std::size_t i = 0; i < table_.entryCount; ++i) {
        const AssetEntry& entry = table_.entries[i];
        // The keys are views of the table's own path text, not copies. If a path occurs twice,
        // emplace keeps the first entry.
        byPath_.emplace(std::string_view(entry.path, entry.pathLength), &entry);
    }
}

const AssetEntry* AssetSource::find(std::string_view path) const {
    const auto found = byPath_.find(path);
    return found == byPath_.end() ? nullptr : found->second;
}

std::optional<std::string> AssetSource::get(std::string_view path) const {
    const AssetEntry* entry = find(path);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return decompress({entry->data, entry->dataLength});
}

bool AssetSource::contains(std::string_view path) const { return find(path) != nullptr; }

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> AssetSource::list() const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries;
    // Walks the table rather than `byPath_`, whose unordered map would lose the table order.
    for (std::size_t i = 0; i < table_.entryCount; ++i) {
        const AssetEntry& entry = table_.entries[i];
        entries.emplace_back(std::string_view(entry.path, entry.pathLength),
                             std::span<const std::uint8_t>(entry.data, entry.dataLength));
    }
    return entries;
}

std::vector<std::string> AssetSource::hashes(std::string_view path) const {
    std::vector<std::string> result(table_.scriptHashes, table_.scriptHashes + table_.scriptHashCount);
    // Looked up with find, since a page without hashes of its own is normal and gets just the
    // shared ones.
    if (const auto page = pageHashes_.find(std::string(path)); page != pageHashes_.end()) {
        result.insert(result.end(), page->second.begin(), page->second.end());
    }
    return result;
}

}  // namespace quenza::assets
