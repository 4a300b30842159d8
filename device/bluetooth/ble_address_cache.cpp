/*
 * Maps headset addresses to peripheral identifiers in memory and mirrors the map to a JSON object
 * on disk. Look-ups and stores do not read the file themselves, so loadOnce has to come first: a
 * save before it would write only what memory holds. A missing or unparsable file leaves the map
 * as it was, and the scan remains the way to find a headset.
 */
#include "device/bluetooth/ble_address_cache.hpp"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "device/base/atomic_file.hpp"
#include "device/base/file_locations.hpp"
#include "device/logging/log.hpp"

namespace quenza {
namespace {

// Every use of the path first makes its folder; a failure shows at the read or write.
std::string cacheFilePath() {
    std::error_code ignored;
    std::filesystem::create_directories(locations::librarySupportFolder(), ignored);
    return locations::bleAddressCachePath();
}

}  // namespace

BleAddressCache& BleAddressCache::instance() {
    static BleAddressCache cache;
    return cache;
}

void BleAddressCache::loadOnce() {
    std::lock_guard lock(mutex_);
    if (loaded_) {
        return;
    }
    // Set before reading, so a missing or broken file is not tried again at each call.
    loaded_ = true;
    load();
}

// Runs under the lock taken by loadOnce; locking mutex_ again here would deadlock, as it is not
// recursive.
void BleAddressCache::load() {
    std::ifstream file(cacheFilePath(), std::ios::binary);
    if (!file) {
        return;
    }
    std::ostringstream content;
    content << file.rdbuf();
    // The last argument turns parse exceptions off; bad text gives a discarded value instead.
    const nlohmann::json document = nlohmann::json::parse(content.str(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return;
    }
    for (const auto& [name, value] : document.items()) {
        // Other kinds of value are skipped one by one, so the string entries beside them still
        // count.
        if (value.is_string()) {
            entries_[name] = value.get<std::string>();
        }
    }
    log::info("MetricBridge: loaded MAC→CB UUID cache from disk (" + std::to_string(entries_.size()) + " entries)");
}

std::optional<std::string> BleAddressCache::identifierFor(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(address);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    // Returns a copy, which stays valid when another thread removes the entry.
    return found->second;
}

void BleAddressCache::remove(const std::string& address) {
    std::lock_guard lock(mutex_);
    entries_.erase(address);
}

void BleAddressCache::storeAndSave(const std::string& address, const std::string& identifier) {
    std::lock_guard lock(mutex_);
    entries_[address] = identifier;
    save();
}

// Runs under the lock taken by storeAndSave, like load under that of loadOnce.
void BleAddressCache::save() {
    std::string text;
    try {
        text = nlohmann::json(entries_).dump();
    } catch (const nlohmann::json::exception&) {
        // dump throws on text that is not valid UTF-8; the file then keeps its former content
        // while memory keeps the new entry.
        return;
    }
    // The write's own success is not tested: the next verified connection saves again.
    writeFileAtomically(cacheFilePath(), text);
    log::info("MetricBridge: saved MAC→CB UUID cache to disk (" + std::to_string(entries_.size()) + " entries)");
}

std::size_t BleAddressCache::size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void BleAddressCache::resetForTests() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    // The file stays, so the next loadOnce reads it again as a new process would.
    loaded_ = false;
}

}  // namespace quenza
