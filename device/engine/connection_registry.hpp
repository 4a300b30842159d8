#pragma once

#include <map>
#include <shared_mutex>
#include <string>

#include "device/connection/connection.hpp"

namespace quenza {

// Process-wide registries.
// Lock order: `connectionsMutex` may be held while a record's `stateMutex` or
// `streamersMutex` is taken, never the reverse; it is held exclusively only for
// one insert or erase itself and shared for every search, never nested.
// Records live in map nodes, so a reference stays valid until its erase.
extern std::map<std::string, Connection> connections;
extern std::shared_mutex connectionsMutex;
// Protocol name per device identifier; only the device API's operations, which
// run one at a time, touch it, so it has no lock.
extern std::map<std::string, std::string> deviceProtocolMap;

}  // namespace quenza
