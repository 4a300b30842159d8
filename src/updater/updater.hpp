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
    std::string installPath;             // the running program's file; empty: this executable
    std::uint64_t maxPackageBytes = std::uint64_t{512} << 20;   // a larger package is refused
    std::uint64_t maxUnpackedBytes = std::uint64_t{1} << 30;   // and one that unpacks to more
    // Called with the unpacked, checked folder just before the switch (tests
    // stop the install there).
    std::function<void(const std::string& unpacked)> beforeSwitch;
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
    // Installs the whole application of the offered release into the
    // installation the program belongs to (src/updater/installed_trees.hpp):
    // downloads the package beside it, verifies its signature and signed
    // version, unpacks the version's folder beside the running one with every
    // member checked, checks that it holds a program and a library of that
    // version, and only then switches `current` to it with one rename; the
    // restart then runs it. Throws std::runtime_error; whatever fails before
    // the switch leaves the installation as it was.
    void downloadAndInstall(const Update& update, const ProgressSink& progress) const;

private:
    void requireAllowedAddress(const std::string& address) const;

    UpdaterSettings settings_;
    PublicKey key_;
};

// True when `candidate` is a newer semantic version than `current`.
bool isNewerVersion(const std::string& candidate, const std::string& current);

}  // namespace quenza::updater
