/*
 * Picks the updater's configuration, letting environment variables override parts of it under
 * automation, and builds the updater from the result.
 */
#include "src/updater/automation_endpoint.hpp"

#include <cstdlib>

namespace quenza::updater {
namespace {

// An unset variable and an empty one both give an empty string, which the callers treat as no
// override.
std::string environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

UpdaterSource updaterSource(const nlohmann::json& configured, bool automation) {
    UpdaterSource source{configured, {}};
    // A block that is not an object is left alone, since writing a key would throw or turn null
    // into an object.
    if (!automation || !source.block.is_object()) return source;
    if (const std::string endpoint = environmentText("QUENZA_UPDATE_ENDPOINT"); !endpoint.empty()) {
        source.block["endpoints"] = nlohmann::json::array({endpoint});
    }
    if (const std::string key = environmentText("QUENZA_UPDATE_PUBKEY"); !key.empty()) source.block["pubkey"] = key;
    source.caFile = environmentText("QUENZA_UPDATE_CA_FILE");
    return source;
}

std::optional<Updater> makeUpdater(const nlohmann::json& configured, bool automation) {
    UpdaterSource source = updaterSource(configured, automation);
    return Updater::fromConfig(source.block, std::move(source.caFile));
}

}  // namespace quenza::updater
