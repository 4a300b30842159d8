/*
 * Tests unpacking by itself, then lookup, listing and script hashes over a linked-in table. The
 * expected paths, contents and hash order are written out here, so they have to change together
 * with the fixture files behind that table. Hashes are recomputed with libsodium from the unpacked
 * script, which ties the stored hash to the bytes a page would receive.
 */
#include "src/assets/asset_source.hpp"

#include <sodium.h>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "src/assets/testing/compressed.hpp"

extern const quenza::assets::AssetTableData quenza_fixture_assets;

namespace quenza::assets {
namespace {

TEST(Decompress, RoundTripsAndRefusesBrokenStreams) {
    std::string big;
    // Each run of 1000 numbers gives 2890 digits, so the text has 57800 bytes and needs at least
    // 15 output buffers.
    for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919 % 1000);  // spans many 4096-byte buffers
    const std::string stored = testing::brotli(big);
    ASSERT_EQ(decompress(testing::bytes(stored)), big);

    // The span points into a temporary string, which lives until the end of the full expression
    // and so outlasts the decompress call.
    EXPECT_FALSE(decompress(testing::bytes(stored.substr(0, stored.size() / 2)))) << "truncated";
    EXPECT_FALSE(decompress(testing::bytes(stored + "xyz"))) << "trailing bytes";
    EXPECT_FALSE(decompress(testing::bytes(std::string()))) << "empty";
    EXPECT_FALSE(decompress(testing::bytes(std::string("not brotli at all, surely"))));
}

TEST(AssetSource, ServesTheGeneratedTableInPathOrder) {
    const AssetSource source(quenza_fixture_assets);
    std::vector<std::string> paths;
    for (const auto& [path, stored] : source.list()) {
        paths.emplace_back(path);
        EXPECT_FALSE(stored.empty());
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/about.html", "/assets/abc.js", "/assets/main-A-b1.js",
                                               "/assets/pic.png", "/assets/style-C2.css", "/docs/index.html",
                                               "/index.html", "/vite.svg"}));
    EXPECT_EQ(source.get("/assets/abc.js"), "abc");
    EXPECT_EQ(source.get("/assets/style-C2.css"), "body{margin:0}\n");
    EXPECT_TRUE(source.get("/assets/pic.png")->starts_with("\x89PNG"));
    EXPECT_FALSE(source.get("assets/abc.js")) << "lookup is by exact path";
    EXPECT_FALSE(source.get("/assets/nothing.js"));
}

// Builds the quoted form a CSP script source uses. The 32 digest bytes become 44 base64 characters
// plus a terminating zero, which fit in the 64.
std::string sha256HashSource(const std::string& content) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    char base64[64];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

TEST(AssetSource, ScriptHashesAreCspHashSourcesEntryScriptFirst) {
    // The extra hash is filed under `/index.html` alone, so `/about.html` must get just the
    // table's two.
    const AssetSource source(quenza_fixture_assets, {{"/index.html", {"'sha256-extra'"}}});
    const std::vector<std::string> hashes = source.hashes("/about.html");
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[0], sha256HashSource(*source.get("/assets/main-A-b1.js"))) << "named by the entry document";
    // SHA-256("abc"), the standard test vector.
    EXPECT_EQ(hashes[1], "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    for (const std::string& hash : hashes) {
        // 8 characters for `'sha256-`, 44 of base64 and the closing quote make 53. 32 bytes leave
        // a last group of two, hence one `=` just before the quote.
        EXPECT_EQ(hash.size(), 53u);
        EXPECT_EQ(hash[hash.size() - 2], '=');
    }
    EXPECT_EQ(source.hashes("/index.html").back(), "'sha256-extra'") << "a page's own hashes follow";
}

}  // namespace
}  // namespace quenza::assets
