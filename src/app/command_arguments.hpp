#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenza::app {

// Reads one command's arguments by key. A missing or mistyped argument throws
// std::invalid_argument naming the key and the command, so the body never runs.
class CommandArguments {
public:
    CommandArguments(const nlohmann::json& args, std::string command) : args_(args), command_(std::move(command)) {}

    std::string text(const char* key) const;
    std::optional<std::string> optionalText(const char* key) const;
    nlohmann::json any(const char* key) const;
    nlohmann::json object(const char* key) const;
    std::vector<std::uint8_t> bytes(const char* key) const;

private:
    const nlohmann::json* find(const char* key) const;
    [[noreturn]] void refuse(const char* key, const std::string& reason) const;

    const nlohmann::json& args_;
    std::string command_;
};

}  // namespace quenza::app
