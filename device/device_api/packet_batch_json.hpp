#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quenza {

class Packet;

// A batch for the interface: a compact JSON array with one object per packet
// (null entries skipped), members in key order, floats widened to double,
// non-finite numbers as null.
std::string packetBatchJson(const std::vector<std::shared_ptr<Packet>>& batch);

}  // namespace quenza
