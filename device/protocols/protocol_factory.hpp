#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "device/protocols/veltrana_protocol.hpp"

namespace quenza {

using ProtocolFactory = std::function<std::shared_ptr<VeltranaProtocol>()>;

// One entry per protocol name; built before any attach, never changed, read
// without a lock. Every call makes a new object.
const std::unordered_map<std::string, ProtocolFactory>& protocolFactoryMap();

// The protocol for a name; Tolvar for a name the map lacks.
std::shared_ptr<VeltranaProtocol> makeProtocol(const std::string& name);

}  // namespace quenza
