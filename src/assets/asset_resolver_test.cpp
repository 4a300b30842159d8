/*
 * Checks how a request address becomes a response: which table path answers, with what content
 * type and headers, and whether a warning goes along. The first test runs on a table linked in
 * from elsewhere; the next two build small tables in place, to set up a missing entry document and
 * an undecodable file. The last two call percentDecodeLossy and contentTypeFor directly, without a
 * source.
 */
#include "src/assets/asset_resolver.hpp"

#include <gtest/gtest.h>

#include "src/assets/testing/compressed.hpp"

extern const quenza::assets::AssetTableData quenza_fixture_assets;

namespace quenza::assets {
namespace {

// U+FFFD in UTF-8: three bytes stand in for one rejected byte.
const std::string REPLACEMENT = "\xEF\xBF\xBD";

// The first value under exactly this name, case included. The marker text keeps an absent header
// apart from one that is present but empty.
std::string header(const AssetResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) return value;
    }
    return "<none>";
}

struct ResolveCase {
    const char* uri;
    const char* servedPath;
    const char* contentType;
    // True where a script, picture or stylesheet is absent and HTML answers in its place; a path
    // without an extension falls back silently.
    bool warns;
};

TEST(ResolveAssetRequest, FindsFilesAndFallsBackToTheEntryDocument) {
    const AssetSource source(quenza_fixture_assets);
    // `%2D` must become `-` and `?v=2#top` must be dropped before the lookup, or those two files
    // would not be found. `%FF%FE%C3` holds no valid UTF-8, matches no entry and so ends at the
    // entry document.
    const ResolveCase cases[] = {
        {"quenza://localhost", "/index.html", "text/html", false},
        {"quenza://localhost/", "/index.html", "text/html", false},
        {"quenza://localhost/index.html", "/index.html", "text/html", false},
        {"quenza://localhost/index", "/index.html", "text/html", false},
        {"quenza://localhost/about", "/about.html", "text/html", false},
        {"quenza://localhost/docs", "/docs/index.html", "text/html", false},
        {"quenza://localhost/docs/", "/docs/index.html", "text/html", false},
        {"quenza://localhost/assets/main%2DA-b1.js", "/assets/main-A-b1.js", "text/javascript", false},
        {"quenza://localhost/assets/style-C2.css", "/assets/style-C2.css", "text/css", false},
        {"quenza://localhost/assets/pic.png?v=2#top", "/assets/pic.png", "image/png", false},
        {"quenza://localhost/vite.svg", "/vite.svg", "image/svg+xml", false},
        {"quenza://localhost/settings/devices", "/index.html", "text/html", false},
        {"quenza://localhost/assets/missing.js", "/index.html", "text/html", true},
        {"quenza://localhost/assets/gone.PNG", "/index.html", "text/html", true},
        {"quenza://localhost/assets/gone.css", "/index.html", "text/html", true},
        {"quenza://localhost/%FF%FE%C3", "/index.html", "text/html", false},
        {"quenza://localhost/%", "/index.html", "text/html", false},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.uri);
        const AssetResponse response = resolveAssetRequest(source, c.uri);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.servedPath, c.servedPath);
        EXPECT_EQ(response.contentType, c.contentType);
        EXPECT_EQ(header(response, "Content-Type"), c.contentType);
        EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "quenza://localhost");
        EXPECT_EQ(header(response, "Content-Security-Policy"), "<none>");
        // The dereference relies on each expected `servedPath` being a decodable entry of the
        // fixture table.
        EXPECT_EQ(response.body, *source.get(c.servedPath));
        EXPECT_EQ(!response.warning.empty(), c.warns) << response.warning;
    }
}

TEST(ResolveAssetRequest, MissingEntryDocumentIsAServerError) {
    const std::string script = testing::brotli("console.log(1)");
    const AssetEntry entries[] = {testing::entry("/app.js", script)};
    // No script hashes: a null pointer is fine with a count of 0. The entries only borrow from
    // `script`, which therefore has to outlive `source`.
    const AssetTableData table{entries, 1, nullptr, 0};
    const AssetSource source(table);

    const AssetResponse found = resolveAssetRequest(source, "quenza://localhost/app.js");
    EXPECT_EQ(found.status, 200);
    // The first address asks for the entry document itself, the second reaches for it as a
    // fallback; with no `/index.html` in the table both must fail.
    for (const char* uri : {"quenza://localhost/", "quenza://localhost/other.js"}) {
        const AssetResponse response = resolveAssetRequest(source, uri);
        EXPECT_EQ(response.status, 500) << uri;
        EXPECT_EQ(response.contentType, "text/plain");
        EXPECT_FALSE(response.body.empty());
    }
}

TEST(ResolveAssetRequest, UndecodableFileCountsAsMissingAndIsReported) {
    const std::string page = testing::brotli("<!doctype html><p>entry</p>");
    const std::string broken = "definitely not a brotli stream";
    const AssetEntry entries[] = {testing::entry("/index.html", page), testing::entry("/app.js", broken)};
    const AssetTableData table{entries, 2, nullptr, 0};
    const AssetSource source(table);

    // The table does have an entry at `/app.js`, but its bytes do not decode, so the answer must
    // be the same fallback as for an absent file, with the path named in the warning.
    const AssetResponse response = resolveAssetRequest(source, "quenza://localhost/app.js");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.servedPath, "/index.html");
    EXPECT_NE(response.warning.find("/app.js"), std::string::npos) << response.warning;
}

TEST(PercentDecodeLossy, ReplacesInvalidUtf8) {
    // Each byte that cannot be part of a valid sequence is replaced by itself: in `%C3%28` the
    // lead byte C3 lacks a continuation byte, while 28 is a plain `(` and stays. Escapes that are
    // not two hex digits are kept as written.
    const std::pair<std::string, std::string> cases[] = {
        {"a%2Db", "a-b"},
        {"%e2%82%ac", "\xE2\x82\xAC"},
        {"%FF", REPLACEMENT},
        {"%C3", REPLACEMENT},
        {"%C3%28", REPLACEMENT + "("},
        {"%ED%A0%80", REPLACEMENT + REPLACEMENT + REPLACEMENT},  // a UTF-16 surrogate
        {"%F4%90%80%80", REPLACEMENT + REPLACEMENT + REPLACEMENT + REPLACEMENT},  // above U+10FFFF
        {"%zz%4", "%zz%4"},
        {"plain/é", "plain/é"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(percentDecodeLossy(input), expected) << input;
    }
}

TEST(ContentTypeFor, UsesExtensionThenContent) {
    EXPECT_EQ(contentTypeFor("/a/b.MJS", ""), "text/javascript");
    EXPECT_EQ(contentTypeFor("/noext", "\x89PNG\r\n\x1a\nrest"), "image/png");
    EXPECT_EQ(contentTypeFor("/noext", "  <!DOCTYPE html><html>"), "text/html");
    EXPECT_EQ(contentTypeFor("/noext", "<svg xmlns='x'/>"), "image/svg+xml");
    // The dot belongs to the folder, so `.d/noext` must not be taken for an extension.
    EXPECT_EQ(contentTypeFor("/dir.d/noext", "binary"), "application/octet-stream");
}

}  // namespace
}  // namespace quenza::assets
