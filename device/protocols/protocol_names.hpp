#pragma once

namespace quenza {

// Keys of the protocol factory and the results of VeltranaProtocol::name();
// compared exactly, letter case included.
inline constexpr const char* PROTOCOL_TOLVAR = "ProtocolTolvar";
inline constexpr const char* PROTOCOL_KR28 = "ProtocolKR28";
inline constexpr const char* PROTOCOL_PEXA = "ProtocolPEXA";

}  // namespace quenza
