#pragma once

#include <cstdint>
#include <vector>

namespace quenza::testing {

// A service record of this 16-bit service class with one access-protocol
// list per channel (L2CAP, then RFCOMM with the channel; the first in the
// protocol descriptor list, the others in the additional ones), built and
// serialised by libbluetooth.
std::vector<std::uint8_t> serialisedRecord(std::uint16_t serviceClass, const std::vector<std::uint8_t>& channels);

}  // namespace quenza::testing
