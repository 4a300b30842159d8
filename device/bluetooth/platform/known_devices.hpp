#pragma once

#include <string>

namespace quenza {

// The system's report of its known Bluetooth devices, in the layout the device
// discovery parses:
//       Connected:                       (six blanks)
//           <name>:                      (ten blanks)
//               Address: <AA:BB:...>     (fourteen blanks)
//       Not Connected:
//           ...
// Threads: the device API's thread; implementations guard their own state.
class KnownDeviceReport {
public:
    virtual ~KnownDeviceReport() = default;
    // The whole report. Throws std::runtime_error when it cannot be produced;
    // a failure is never an empty report.
    virtual std::string fetch() = 0;
};

// Runs a shell command and returns what it prints, read through a pipe in
// pieces of at most 127 bytes. Throws "popen() failed!" when the pipe cannot be
// opened, and an error naming the command and its exit status when it is
// missing, killed or exits with a status other than 0.
std::string runReportCommand(const std::string& command);

// A report printed by a system command (for backends that list their known
// devices through a tool).
class CommandDeviceReport final : public KnownDeviceReport {
public:
    explicit CommandDeviceReport(std::string command) : command_(std::move(command)) {}
    std::string fetch() override { return runReportCommand(command_); }

private:
    const std::string command_;
};

}  // namespace quenza
