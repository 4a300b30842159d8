#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/base/bytes.hpp"

// The command replies that Tolvar and Pexa headsets share: direct replies
// F6 <command> <status> and vendor replies 09 A0 03 <code>.
namespace quenza::command_replies {

inline constexpr std::uint8_t DIRECT_REPLY = 0xF6;
inline constexpr std::uint8_t STATUS_OK = 0xF1;
inline constexpr std::uint8_t STATUS_FAILED = 0xF0;
inline constexpr std::uint8_t VENDOR_REPLY = 0x09;
inline constexpr std::uint8_t VENDOR_PREFIX_1 = 0xA0;
inline constexpr std::uint8_t VENDOR_PREFIX_2 = 0x03;
// Every failed direct reply is three bytes.
inline constexpr std::int32_t FAILED_DIRECT_REPLY_SIZE = 3;

struct Reply {
    std::uint8_t code;
    std::int32_t size;
    const char* name;
};

// A direct reply with status F1 for the command byte, or null.
const Reply* findDirect(std::uint8_t command);
// A vendor reply for the code, or null.
const Reply* findVendor(std::uint8_t code);

// The reply's name, or an empty text after logging "Unknown <model> command
// response format, received: " and the bytes in hex.
std::string commandType(const Bytes& bytes, std::string_view modelName);

}  // namespace quenza::command_replies
