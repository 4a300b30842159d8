/*
 * Names the command that a headset's reply answers. commandType tells direct from vendor replies
 * by their leading bytes, then looks up the code byte in the matching table; a reply that fits
 * neither is logged in hex and gives an empty text. Lookups return pointers into constant tables,
 * so they stay valid and nobody frees them.
 */
#include "device/protocols/command_replies.hpp"

#include <array>

#include "device/protocols/reply_readers.hpp"
#include "device/logging/log.hpp"

namespace quenza::command_replies {

namespace {

constexpr std::array<Reply, 3> DIRECT_REPLIES{{
    {0x01, 3, "UPDATE_CLOCK"},
    {0x02, 9, "GET_CLOCK"},
    {0x05, 7, "GET_BATTERY_LEVEL"},
}};

// Sizes count the whole reply, header included, and differ from the direct table even for the same
// name: GET_CLOCK is 11 bytes here and 9 there.
constexpr std::array<Reply, 17> VENDOR_REPLIES{{
    {0x14, 9, "GET_BATTERY_LEVEL"},
    {0x19, 5, "SET_DEVICE_NAME"},
    {0x1D, 5, "RESTORE_SETTINGS"},
    {0x21, 6, "SET_AUDIO_PROMPTS"},
    {0x30, 6, "GET_PROTOCOL_VERSION"},
    {0x31, 5, "UPDATE_CLOCK"},
    {0x32, 11, "GET_CLOCK"},
    {0x34, 6, "GET_RECORDING_STATUS"},
    {0x35, 5, "START_RECORDING"},
    {0x36, 5, "STOP_RECORDING"},
    {0x49, 6, "GET_EEG_MODE"},
    {0x4A, 11, "GET_RECORDING_START_TIME"},
    {0x60, 5, "SET_EEG_MODE"},
    {0x69, 9, "GET_BM83_FW_VERSION"},
    {0x70, 8, "GET_STM32_FW_VERSION"},
    {0xD0, 6, "GET_PROCESSING_MODE"},
    {0xD1, 5, "SET_ASR_MODE"},
}};

template <std::size_t N>
const Reply* find(const std::array<Reply, N>& table, std::uint8_t code) {
    for (const Reply& reply : table) {
        if (reply.code == code) {
            return &reply;
        }
    }
    return nullptr;
}

}  // namespace

const Reply* findDirect(std::uint8_t command) { return find(DIRECT_REPLIES, command); }

const Reply* findVendor(std::uint8_t code) { return find(VENDOR_REPLIES, code); }

std::string commandType(const Bytes& bytes, std::string_view modelName) {
    // The length is tested before any byte is read. F6 05 F0, a failed battery query, does not
    // match and ends up in the unknown branch.
    if (bytes.size() >= 3 && bytes[0] == DIRECT_REPLY && bytes[2] == STATUS_OK) {
        if (const Reply* reply = findDirect(bytes[1]); reply != nullptr) {
            log::debug(std::string("getCommandType returned: ") + reply->name);
            return reply->name;
        }
    }
    // At least one byte must follow the code: 09 A0 03 14 alone is unknown, and with a fifth byte
    // it is GET_BATTERY_LEVEL.
    if (bytes.size() >= 5 && bytes[0] == VENDOR_REPLY && bytes[1] == VENDOR_PREFIX_1 && bytes[2] == VENDOR_PREFIX_2) {
        if (const Reply* reply = findVendor(bytes[3]); reply != nullptr) {
            return reply->name;
        }
    }
    log::info("Unknown " + std::string(modelName) + " command response format, received: ");
    logHexResponse(bytes);
    return {};
}

}  // namespace quenza::command_replies
