#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The RFCOMM client's own short lines go to the system log (and standard
// error), not through the library's logger.
namespace quenza::bt {

void systemLog(const std::string& line);

// Replaces where the lines go (null: back to the system log); for tests.
using SystemLogSink = std::function<void(const std::string&)>;
void setSystemLogSinkForTests(SystemLogSink sink);

// Eight lower-case hexadecimal digits, as "%08x" writes them.
std::string hex8(std::uint32_t value);

}  // namespace quenza::bt
