/*
 * Answers the page's requests for its files from an asset source. The URI is cut down to a path
 * and percent-decoded, then up to four candidate names are tried in order, ending with the entry
 * document. The first one that the source holds and can decode is served, with a type taken from
 * its extension or, failing that, its first bytes. Trouble on the way is gathered in a warning
 * that travels with the response; only when no candidate can be served is the status 500.
 */
#include "src/assets/asset_resolver.hpp"

#include <array>
#include <optional>

#include "device/base/utf8_text.hpp"

namespace quenza::assets {
namespace {

constexpr std::string_view ENTRY_DOCUMENT = "index.html";
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

struct ExtensionType {
    std::string_view extension;
    std::string_view type;
    bool subresource;  // a file the page loads itself, never a document to navigate to
};

// Extensions stand in lower case with their dot, the form extensionOf looks them up in. The array
// size has to grow with a new row.
constexpr std::array<ExtensionType, 16> EXTENSION_TYPES{{
    {".html", "text/html", false},
    {".htm", "text/html", false},
    {".js", "text/javascript", true},
    {".mjs", "text/javascript", true},
    {".css", "text/css", true},
    {".json", "application/json", true},
    {".png", "image/png", true},
    {".svg", "image/svg+xml", true},
    {".jpg", "image/jpeg", true},
    {".jpeg", "image/jpeg", true},
    {".gif", "image/gif", true},
    {".webp", "image/webp", true},
    {".ico", "image/x-icon", true},
    {".woff", "font/woff", true},
    {".woff2", "font/woff2", true},
    {".wasm", "application/wasm", true},
}};

// Gives a row of the static table, or null for a missing or unknown extension. Only the last dot
// counts: "/app.min.JS" is looked up as ".js".
const ExtensionType* extensionOf(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/v1.2/page" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return nullptr;
    }
    std::string extension(path.substr(dot));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (const ExtensionType& known : EXTENSION_TYPES) {
        if (known.extension == extension) {
            return &known;
        }
    }
    return nullptr;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string replaceInvalidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t badLength = 0;
        const std::size_t length = utf8SequenceLength(bytes, at, badLength);
        if (length == 0) {
            out.append(REPLACEMENT_CHARACTER);
            ++at;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

// The request's path below "quenza://localhost", without query or fragment.
std::string_view requestPath(std::string_view uri) {
    const std::string prefix = std::string(PAGE_ORIGIN);
    if (uri.substr(0, prefix.size()) == prefix) {
        uri.remove_prefix(prefix.size());
    }
    // Cut before percent-decoding, so an escaped question mark stays in the name: "/a%3Fb.js?v=2"
    // becomes "/a%3Fb.js" here and "/a?b.js" once decoded.
    if (const auto end = uri.find_first_of("?#"); end != std::string_view::npos) {
        uri = uri.substr(0, end);
    }
    return uri;
}

AssetResponse failure(std::string text) {
    AssetResponse response;
    response.status = 500;
    response.contentType = "text/plain";
    response.body = std::move(text);
    response.headers.emplace_back("Content-Type", response.contentType);
    return response;
}

}  // namespace

std::string percentDecodeLossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A percent sign without two hex digits after it is kept as it is, so "100%" and "%zz"
        // pass unchanged. Decoding happens once: "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    // Checked only when all bytes are there, since one character may span several escapes, as
    // "%C3%A9" does.
    return replaceInvalidUtf8(bytes);
}

std::string contentTypeFor(std::string_view path, std::string_view body) {
    if (const ExtensionType* known = extensionOf(path)) {
        return std::string(known->type);
    }
    if (body.substr(0, 8) == "\x89PNG\r\n\x1a\n") return "image/png";
    // Markup is looked for in the first 64 bytes only, in a lower-case copy, so "  <!DOCTYPE
    // HTML>" is found to be "text/html" and the body stays untouched.
    std::string head(body.substr(0, 64));
    for (char& c : head) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto start = head.find_first_not_of(" \t\r\n");
    if (start != std::string::npos) {
        const std::string_view lead = std::string_view(head).substr(start);
        if (lead.starts_with("<!doctype html") || lead.starts_with("<html")) return "text/html";
        if (lead.starts_with("<svg")) return "image/svg+xml";
    }
    return "application/octet-stream";
}

AssetResponse resolveAssetRequest(const AssetSource& source, std::string_view uri) {
    std::string_view raw = requestPath(uri);
    if (raw.ends_with('/')) {
        raw.remove_suffix(1);
    }
    std::string path = percentDecodeLossy(raw);
    if (path.starts_with('/')) {
        path.erase(0, 1);
    }
    if (path.empty()) {
        path = std::string(ENTRY_DOCUMENT);
    }

    // For "/about/" these are "/about", "/about.html", "/about/index.html" and "/index.html". The
    // entry document comes last so that a route known only to the page's own script still loads
    // the page.
    const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                                "/" + std::string(ENTRY_DOCUMENT)};
    std::string warning;
    for (const std::string& candidate : candidates) {
        if (!source.contains(candidate)) {
            continue;
        }
        std::optional<std::string> body = source.get(candidate);
        if (!body) {
            // A file that is held but cannot be decoded does not end the search; it is noted and
            // the next candidate is tried.
            warning += "asset " + candidate + " does not decode; ";
            continue;
        }
        // Asking for the entry document itself is no fallback: then the first candidate equals the
        // last.
        const bool entryFallback = candidate == candidates.back() && candidates.front() != candidate;
        const ExtensionType* asked = extensionOf(path);
        // A missing "/app.js" is answered with HTML, which the page cannot use as a script, so it
        // is worth a warning. "/settings" or "/old.html" may be navigation and gets none.
        if (entryFallback && asked != nullptr && asked->subresource) {
            warning += "asset /" + path + " not found, answered with the entry document; ";
        }
        AssetResponse response;
        // The type follows the file served, not the one asked for, and is found before the body is
        // moved away on the next line.
        response.contentType = contentTypeFor(candidate, *body);
        response.body = std::move(*body);
        response.servedPath = candidate;
        response.headers.emplace_back("Content-Type", response.contentType);
        response.headers.emplace_back("Access-Control-Allow-Origin", std::string(PAGE_ORIGIN));
        if (warning.ends_with("; ")) {
            warning.resize(warning.size() - 2);
        }
        response.warning = std::move(warning);
        return response;
    }
    AssetResponse response = failure("asset not found: " + path + " (and no " + std::string(ENTRY_DOCUMENT) + ")");
    if (warning.ends_with("; ")) {
        warning.resize(warning.size() - 2);
    }
    response.warning = std::move(warning);
    return response;
}

}  // namespace quenza::assets
