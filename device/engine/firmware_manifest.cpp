#include "device/engine/firmware_manifest.hpp"

#include <cstdlib>
#include <stdexcept>

namespace quenza {
namespace {

constexpr const char* kDefaultManifestBase = "https://downloads.quenza.app/firmware";
constexpr const char* kManifestPath = "/VX/KR28_Main/kr28_main.quenza.json";

}  // namespace

std::string firmwareManifestUrl() {
    const char* configured = std::getenv("QUENZA_FIRMWARE_MANIFEST_BASE");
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
    const auto end = manifest.find('"', begin);
    return manifest.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace quenza
