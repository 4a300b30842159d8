#include "device/protocols/protocol_factory.hpp"

#include "device/protocols/protocol_kr28.hpp"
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
    return (entry != map.end() ? entry->second : map.at(DEFAULT_PROTOCOL))();
}

const ModelTraits& modelTraits(const std::string& name) {
    // Never destroyed, for the same reason as the factory map.
    static const auto& map = *new const std::unordered_map<std::string, const ModelTraits*>{
        {PROTOCOL_TOLVAR, &tolvarModel().traits},
        {PROTOCOL_KR28, &KR28_TRAITS},
        {PROTOCOL_PEXA, &pexaModel().traits},
    };
    const auto entry = map.find(name);
    return entry != map.end() ? *entry->second : NO_MODEL_TRAITS;
}

}  // namespace quenza
