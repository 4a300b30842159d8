#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "device/protocols/model_traits.hpp"
#include "device/protocols/protocol_names.hpp"
#include "device/protocols/veltrana_protocol.hpp"

namespace quenza {

using ProtocolFactory = std::function<std::shared_ptr<VeltranaProtocol>()>;

// One entry per protocol name; built before any attach, never changed, read
// without a lock. Every call makes a new object.
const std::unordered_map<std::string, ProtocolFactory>& protocolFactoryMap();

// The protocol for a name; DEFAULT_PROTOCOL's for a name the map lacks.
std::shared_ptr<VeltranaProtocol> makeProtocol(const std::string& name);

// The traits of the model a protocol name names, without making its protocol
// (a KR28's construction resets process-wide filter state): the same as that
// protocol's traits(); NO_MODEL_TRAITS for a name that no model has.
const ModelTraits& modelTraits(const std::string& name);

}  // namespace quenza
