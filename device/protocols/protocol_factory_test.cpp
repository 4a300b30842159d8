/*
 * Checks which names the factory map knows, what an unknown name yields, and that each call builds
 * a new object.
 */
#include "device/protocols/protocol_factory.hpp"

#include <gtest/gtest.h>

#include "device/protocols/protocol_kr28.hpp"
#include "device/protocols/protocol_pexa.hpp"
#include "device/protocols/protocol_tolvar.hpp"

namespace quenza {
namespace {

TEST(ProtocolFactory, KnowsExactlyTheThreeNames) {
    const auto& map = protocolFactoryMap();
    EXPECT_EQ(map.size(), 3u);
    for (const char* name : {"ProtocolTolvar", "ProtocolKR28", "ProtocolPEXA"}) {
        ASSERT_EQ(map.count(name), 1u) << name;
        EXPECT_EQ(map.at(name)()->name(), name);
    }
    // Lookup is exact, so different case, a trailing space or an empty name misses the map, and
    // makeProtocol falls back to the default.
    for (const char* name : {"ProtocolPexa", "protocolkr28", "ProtocolTolvar ", ""}) {
        EXPECT_EQ(map.count(name), 0u) << name;
        EXPECT_TRUE(std::dynamic_pointer_cast<ProtocolTolvar>(makeProtocol(name))) << name;
    }
    EXPECT_TRUE(std::dynamic_pointer_cast<ProtocolKR28>(makeProtocol("ProtocolKR28")));
    EXPECT_TRUE(std::dynamic_pointer_cast<ProtocolPexa>(makeProtocol("ProtocolPEXA")));
}

TEST(ProtocolFactory, EveryAttachGetsItsOwnObject) {
    // Pointers compare by address. Both temporaries live through the comparison, so the second
    // cannot reuse the first's memory.
    EXPECT_NE(makeProtocol("ProtocolKR28"), makeProtocol("ProtocolKR28"));
    EXPECT_NE(makeProtocol("ProtocolTolvar"), makeProtocol("ProtocolTolvar"));
}

}  // namespace
}  // namespace quenza
