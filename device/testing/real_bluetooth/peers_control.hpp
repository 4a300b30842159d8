#pragma once

// The peers' control socket (bluetooth_peers --control SOCKET, named to the
// tests by QUENZA_PEERS_CONTROL): one request per connection, a line
// "<verb> <headset address>", answered with one line.
#include <string>

namespace quenza::testing::peers_control {

constexpr const char* SOCKET_VARIABLE = "QUENZA_PEERS_CONTROL";

// The frames the headset has sent so far: a number.
constexpr const char* FRAMES = "frames";
// The connections its listening sockets have taken: a number.
constexpr const char* CONNECTIONS = "connections";
// The headset resets every link it has: OK.
constexpr const char* DROP = "drop";
// The headset forgets its pairings, refuses new ones and asks every new link
// to authenticate: OK.
constexpr const char* FORGET = "forget";
// The headset takes a new pairing again: OK.
constexpr const char* PAIRABLE = "pairable";

// The answer of a step done; otherwise "error <why>".
constexpr const char* OK = "ok";

// One request to the peers' control socket; its one-line answer without the
// line's end, or empty when the socket cannot be reached.
std::string askPeers(const std::string& verb, const std::string& address);

}  // namespace quenza::testing::peers_control
