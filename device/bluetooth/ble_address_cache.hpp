#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quenza {

// The process's memory of which peripheral identifier belongs to which
// headset address, kept in "ble_mac_uuid_cache.json" so that the next
// connection can skip the scan.
// Threads: connection threads (look-up, removal) and the BLE clients' queues
// (store and save); `mutex_` guards the map and is held for the whole load and
// the whole save, so two saves never interleave.
class BleAddressCache {
public:
    static BleAddressCache& instance();

    // Reads the file the first time it is called in the process (later calls wait for that one).
    void loadOnce();
    std::optional<std::string> identifierFor(const std::string& address);
    // Forgets the entry in memory only; the file follows at the next save.
    void remove(const std::string& address);
    // Stores the entry and writes the whole map to the file.
    void storeAndSave(const std::string& address, const std::string& identifier);
    std::size_t size();

    // Empties the map and allows a new load.
    void resetForTests();

private:
    void load();
    void save();

    std::mutex mutex_;
    bool loaded_ = false;
    std::map<std::string, std::string> entries_;
};

}  // namespace quenza
