#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/updater/updater.hpp"

namespace quenza::updater {

// Only while the application runs with --automation (the end-to-end tests'
// WebDriver mode) may the environment point the updater at a release server
// of the test's own: QUENZA_UPDATE_ENDPOINT replaces the endpoints,
// QUENZA_UPDATE_PUBKEY the key, QUENZA_UPDATE_CA_FILE adds trust for that
// server's certificate. A normal start ignores all three.
struct UpdaterSource {
    nlohmann::json block;  // the configuration's "updater" block
    std::string caFile;
};

UpdaterSource updaterSource(const nlohmann::json& configured, bool automation);

// The updater of `updaterSource`; nothing when it makes none.
std::optional<Updater> makeUpdater(const nlohmann::json& configured, bool automation);

}  // namespace quenza::updater
