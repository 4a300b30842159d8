/*
 * Checks the per-model behaviour the engine relies on: how a model is attached, which pending
 * bytes count as a command reply and which form a contact-level packet. Protocols are created by
 * name through the factory, then asked for their traits or given sample bytes. Traits are compared
 * by address as well as by value, so the lookup by name and the protocol object must share one
 * instance.
 */
#include "device/protocols/model_traits.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "device/protocols/protocol_factory.hpp"
#include "device/protocols/protocol_kr28_data_packet.hpp"

namespace quenza {
namespace {

// What the engine asks of each model, one row per protocol name.
struct ModelRow {
    const char* name;
    SetUpFamily setUp;
    bool metricModeOverBle;
};

// A changed set-up or metric mode for one of these models must be changed here too.
constexpr ModelRow MODEL_ROWS[] = {
    {"ProtocolTolvar", SetUpFamily::SharedChannel, false},
    {"ProtocolKR28", SetUpFamily::CommandChannel, true},
    {"ProtocolPEXA", SetUpFamily::SharedChannel, false},
};

TEST(ModelTraits, EachModelSaysHowTheEngineAttachesIt) {
    for (const ModelRow& row : MODEL_ROWS) {
        const auto protocol = makeProtocol(row.name);
        EXPECT_EQ(protocol->traits().setUp, row.setUp) << row.name;
        EXPECT_EQ(protocol->traits().metricModeOverBle, row.metricModeOverBle) << row.name;
        // The name's table and the protocol give the one set of traits.
        EXPECT_EQ(&modelTraits(row.name), &protocol->traits()) << row.name;
    }
}

// Walks the factory's own table, so a model added there without traits fails here even if it has
// no row above.
TEST(ModelTraits, EveryFactoryNameHasItsTraits) {
    for (const auto& [name, make] : protocolFactoryMap()) {
        EXPECT_NE(&modelTraits(name), &NO_MODEL_TRAITS) << name;
        EXPECT_EQ(&modelTraits(name), &make()->traits()) << name;
    }
}

// Names are matched exactly, including case: "ProtocolPexa" is not "ProtocolPEXA".
TEST(ModelTraits, ANameNoModelHasGetsNoSetUpAndRfcomm) {
    // Unlike makeProtocol, which falls back to the default model.
    for (const char* name : {"ProtocolPexa", "protocolkr28", ""}) {
        // Comparing addresses tells the shared fallback from a model whose traits merely hold
        // equal values.
        EXPECT_EQ(&modelTraits(name), &NO_MODEL_TRAITS) << name;
    }
    EXPECT_EQ(NO_MODEL_TRAITS.setUp, SetUpFamily::None);
    EXPECT_FALSE(NO_MODEL_TRAITS.metricModeOverBle);
}

// `tolvarOrPexa` is one expectation for two protocols, which must give the same answer for the
// same bytes.
struct ReplyCase {
    const char* name;
    std::deque<std::uint8_t> pending;
    bool tolvarOrPexa;
    bool kr28;
};

TEST(ModelTraits, CommandRepliesAreRecognisedByTheirModel) {
    // A complete prefix is enough for a reply, but two of KR28's three prefix bytes are not. The
    // direct replies differ only in their last byte: F1 is recognised and F0 is not.
    const ReplyCase cases[] = {
        {"vendor reply", {0x09, 0xA0, 0x03, 0x14}, true, false},
        {"vendor prefix alone", {0x09, 0xA0, 0x03}, true, false},
        {"direct reply", {0xF6, 0x05, 0xF1}, true, false},
        {"failed direct reply", {0xF6, 0x05, 0xF0}, false, false},
        {"KR28 reply", {0x09, 0x9A, 0x03, 0x31}, false, true},
        {"KR28 prefix cut short", {0x09, 0x9A}, false, false},
        {"data frame", {0xAA, 0x4A, 0x00}, false, false},
        {"nothing", {}, false, false},
    };
    for (const ReplyCase& c : cases) {
        EXPECT_EQ(makeProtocol("ProtocolTolvar")->isCommandResponse(c.pending), c.tolvarOrPexa) << c.name;
        EXPECT_EQ(makeProtocol("ProtocolPEXA")->isCommandResponse(c.pending), c.tolvarOrPexa) << c.name;
        EXPECT_EQ(makeProtocol("ProtocolKR28")->isCommandResponse(c.pending), c.kr28) << c.name;
    }
}

TEST(ModelTraits, OnlyAWholeKR28ContactLevelFrameIsCut) {
    // Six bytes form the frame; the trailing 0xAA belongs to whatever follows and must stay out of
    // the reported size.
    const std::deque<std::uint8_t> whole{0x09, 0x9A, 0x03, 0xE1, 0x05, 0x03, 0xAA};
    const auto cut = makeProtocol("ProtocolKR28")->sensorQualityPacket(whole, 1'700'000'000'000'000);
    // Has to stop the test on null, because the packet is dereferenced below.
    ASSERT_NE(cut.packet, nullptr);
    EXPECT_EQ(cut.size, 6u);
    const auto& packet = dynamic_cast<const ProtocolKR28DataPacket&>(*cut.packet);
    EXPECT_EQ(packet.timestamp, 1'700'000'000'000'000);
    // The two level bytes, 0x05 and 0x03, become the first two channels as plain numbers.
    EXPECT_EQ(packet.channels[0], 5.0f);
    EXPECT_EQ(packet.channels[1], 3.0f);
    EXPECT_EQ(packet.packetType, KR28_SENSOR_QUALITY_PACKET);
    EXPECT_FALSE(packet.carriesOwnCounters());

    // One frame lacks its last byte; the other is long enough, but its code is 0x31 instead of
    // 0xE1.
    const std::deque<std::uint8_t> partial{0x09, 0x9A, 0x03, 0xE1, 0x05};
    const std::deque<std::uint8_t> otherReply{0x09, 0x9A, 0x03, 0x31, 0x05, 0x03};
    EXPECT_EQ(makeProtocol("ProtocolKR28")->sensorQualityPacket(partial, 0).packet, nullptr);
    EXPECT_EQ(makeProtocol("ProtocolKR28")->sensorQualityPacket(otherReply, 0).packet, nullptr);
    // The same whole frame means nothing to the other models.
    for (const char* name : {"ProtocolTolvar", "ProtocolPEXA"}) {
        EXPECT_EQ(makeProtocol(name)->sensorQualityPacket(whole, 0).packet, nullptr) << name;
    }
}

// The counterpart of the contact-level packet above, which reports no counters of its own.
TEST(ModelTraits, ADecodedKR28PacketCarriesItsOwnCounters) {
    EXPECT_TRUE(ProtocolKR28DataPacket{}.carriesOwnCounters());
}

}  // namespace
}  // namespace quenza
