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

// Whether a packet handed to the streamers is a row of the recording that
// runs or is stopping: while "recording", any packet not decoded before the
// start; while "stopped", one decoded while recording that another streamer
// held up, until the stop closes the recording (`Connection::recordingClosed`).
// A metrics session records its focus packets only. Decided at the first look
// and kept on the packet, so that the loss summary, which looks first, and the
// recording file always agree, whenever the stop closes the recording. Called
// by the thread that hands the packet over.
bool belongsToRecording(Packet& packet, const Connection& connection, const std::string& status);

// Elapsed time under the same rule, without setting the start.
Duration elapsedSinceRecordingStart(TimePoint timestamp, const Connection& connection, const std::string& status);

}  // namespace quenza
