/*
 * Builds the address of the firmware description and picks the version out of its text by plain
 * string search, without parsing JSON.
 */
#include "device/engine/firmware_manifest.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace quenza {
namespace {

constexpr const char* kDefaultManifestBase = "https://downloads.quenza.app/firmware";
constexpr const char* kManifestPath = "/VX/KR28_Main/kr28_main.quenza.json";

}  // namespace

std::string firmwareManifestUrl() {
    const char* configured = std::getenv("QUENZA_FIRMWARE_MANIFEST_BASE");
    // A variable that is set but empty counts as not set.
    std::string base = configured != nullptr && *configured != '\0' ? configured : kDefaultManifestBase;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + kManifestPath;
}

std::string latestFirmwareVersion(const std::string& manifest) {
    static const std::string marker = "\"version\": \"";
    const auto start = manifest.find(marker);
    if (start == std::string::npos) {
        throw std::out_of_range("firmware manifest names no version");
    }
    const auto begin = start + marker.size();
    // Looked for only within a version's length: the rest of a huge text is
    // never copied.
    const std::string_view rest = std::string_view(manifest).substr(begin, FIRMWARE_VERSION_MAX_LENGTH + 1);
    const auto end = rest.find('"');
    // One character more than the limit is in view. With no quote found, up to 64 characters means
    // the text ended there and is accepted; 65 means the version is too long.
    const std::size_t length = end == std::string_view::npos ? rest.size() : end;
    if (length > FIRMWARE_VERSION_MAX_LENGTH) {
        throw std::out_of_range("firmware manifest names a version longer than " +
                                std::to_string(FIRMWARE_VERSION_MAX_LENGTH) + " characters");
    }
    return std::string(rest.substr(0, length));
}

}  // namespace quenza
