#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/updater/minisign.hpp"

namespace quenza::updater {

// The updater block of the configuration, read into what a check needs.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    bool insecureTransport = false;  // "dangerousInsecureTransportProtocol"
    std::string currentVersion;
    std::string target = "linux-x86_64";  // the manifest's platform key
    std::string caFile;                  // extra trust for tests; empty: the system's
    std::string installPath;             // empty: the running executable
    std::uint64_t maxPackageBytes = std::uint64_t{512} << 20;  // a larger package is refused
};

// One offered release, from the manifest.
struct Update {
    std::string currentVersion;
    std::string version;
    std::string date;
    std::string body;
    std::string url;
    std::string signature;
    nlohmann::json rawJson;
};

// Progress of a download: "Started" {contentLength}, "Progress" {chunkLength},
// "Finished", as the page's channel receives them.
using ProgressSink = std::function<void(const nlohmann::json& message)>;

// Checks the release manifest and installs a verified package. Stateless
// between calls, so any thread may use its own copy.
class Updater {
public:
    // Throws std::invalid_argument when the settings cannot make an updater
    // (no endpoint, an endpoint that is not https while insecure transport is
    // off, a public key that does not parse).
    explicit Updater(UpdaterSettings settings);
    // The block of the built-in configuration; nothing when it makes no updater.
    // `caFile` adds trust for a certificate (tests); empty: the system's only.
    static std::optional<Updater> fromConfig(const nlohmann::json& block, std::string caFile = {});

    // The newer release, or nothing. Throws std::runtime_error with the reason.
    std::optional<Update> check() const;
    // Downloads the package, verifies its signature, and only then replaces
    // the installed program atomically. Throws std::runtime_error; nothing is
    // written when the download or the signature fails.
    void downloadAndInstall(const Update& update, const ProgressSink& progress) const;

private:
    void requireAllowedAddress(const std::string& address) const;

    UpdaterSettings settings_;
    PublicKey key_;
};

// True when `candidate` is a newer semantic version than `current`.
bool isNewerVersion(const std::string& candidate, const std::string& current);

}  // namespace quenza::updater
