#pragma once

#include <string>

#include "device/base/time_texts.hpp"

namespace quenza {

class Connection;
class Packet;

// The recording-start rule for a packet just built, with the one status text
// read for this frame: the first packet decoded while "recording" sets the
// connection's recordingStartTime (truncated to whole milliseconds); while
// recording, elapsed is the time since it, else 0.
void applyRecordingStart(Packet& packet, Connection& connection, const std::string& status);

// Elapsed time under the same rule, without setting the start.
Duration elapsedSinceRecordingStart(TimePoint timestamp, const Connection& connection, const std::string& status);

}  // namespace quenza
