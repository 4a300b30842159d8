#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/assets/asset_source.hpp"

namespace quenza::assets {

inline constexpr std::string_view PAGE_SCHEME = "quenza";
inline constexpr std::string_view PAGE_ORIGIN = "quenza://localhost";

struct AssetResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The table path that answered, empty for a failure.
    std::string servedPath;
    // Set when the answer is not what the page asked for (a missing script or
    // picture answered with the entry document, an entry that does not decode).
    std::string warning;
};

// Percent-decodes `text`; escapes that make invalid UTF-8 come out as U+FFFD.
std::string percentDecodeLossy(std::string_view text);

// The content type for a file from its extension, else from its first bytes.
std::string contentTypeFor(std::string_view path, std::string_view body);

// Answers a request for `uri` (our scheme's address, for example
// "quenza://localhost/assets/index.js") from the asset source, with the
// entry-document fallbacks. No Content-Security-Policy header is ever added.
AssetResponse resolveAssetRequest(const AssetSource& source, std::string_view uri);

}  // namespace quenza::assets
