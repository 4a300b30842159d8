#pragma once

#include <cstddef>
#include <string>

namespace quenza {

// Where the published KR28 firmware description lives: the host and storage
// bucket come from QUENZA_FIRMWARE_MANIFEST_BASE (e.g. "https://host/bucket")
// when set, else from the built-in default; the rest of the path is fixed.
std::string firmwareManifestUrl();

// The longest text taken for a version: it goes into a notice and a log line.
inline constexpr std::size_t FIRMWARE_VERSION_MAX_LENGTH = 64;

// The latest version named in a manifest text: what follows the first
// `"version": "` up to the next double quote (or the end). Throws
// std::out_of_range when the manifest names none, or names one longer than
// FIRMWARE_VERSION_MAX_LENGTH characters, which is no version.
std::string latestFirmwareVersion(const std::string& manifest);

}  // namespace quenza
