/*
 * Defines the process-wide registries of connection records and protocol names.
 */
#include "device/engine/connection_registry.hpp"

namespace quenza {

std::map<std::string, Connection> connections;
std::shared_mutex connectionsMutex;
std::map<std::string, std::string> deviceProtocolMap;

}  // namespace quenza
