#pragma once

namespace quenza {

// Keys of the protocol factory and the results of VeltranaProtocol::name();
// compared exactly, letter case included.
inline constexpr const char* PROTOCOL_TOLVAR = "ProtocolTolvar";
inline constexpr const char* PROTOCOL_KR28 = "ProtocolKR28";
inline constexpr const char* PROTOCOL_PEXA = "ProtocolPEXA";

// The protocol of a device for which none was chosen, and the one the factory
// makes for a name it does not know.
inline constexpr const char* DEFAULT_PROTOCOL = PROTOCOL_TOLVAR;

}  // namespace quenza
