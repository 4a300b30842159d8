#include "device/protocols/protocol_factory.hpp"

#include "device/protocols/protocol_kr28.hpp"
#include "device/protocols/protocol_names.hpp"
#include "device/protocols/protocol_pexa.hpp"
#include "device/protocols/protocol_tolvar.hpp"

namespace quenza {

const std::unordered_map<std::string, ProtocolFactory>& protocolFactoryMap() {
    // Never destroyed: connections that the exit handler stops still use it
    // after the static objects made later than that handler are gone.
    static const auto& map = *new const std::unordered_map<std::string, ProtocolFactory>{
        {PROTOCOL_TOLVAR, [] { return std::make_shared<ProtocolTolvar>(); }},
        {PROTOCOL_KR28, [] { return std::make_shared<ProtocolKR28>(); }},
        {PROTOCOL_PEXA, [] { return std::make_shared<ProtocolPexa>(); }},
    };
    return map;
}

std::shared_ptr<VeltranaProtocol> makeProtocol(const std::string& name) {
    const auto& map = protocolFactoryMap();
    const auto entry = map.find(name);
    return (entry != map.end() ? entry->second : map.at(PROTOCOL_TOLVAR))();
}

}  // namespace quenza
