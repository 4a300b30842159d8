#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

// Reading plug-in arguments: a missing or mistyped argument throws, and the
// command router turns the text into the call's rejection.
namespace quenza::window::plugins {

inline const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    static const nlohmann::json NONE;
    if (!object.is_object()) return NONE;
    const auto found = object.find(key);
    return found == object.end() ? NONE : *found;
}

inline std::string textArgument(const nlohmann::json& args, const char* key) {
    const nlohmann::json& value = member(args, key);
    if (!value.is_string()) {
        throw std::invalid_argument(std::string("invalid argument \"") + key + "\": expected a text");
    }
    return value.get<std::string>();
}

inline bool flagOption(const nlohmann::json& options, const char* key) {
    const nlohmann::json& value = member(options, key);
    if (value.is_null()) return false;
    if (!value.is_boolean()) {
        throw std::invalid_argument(std::string("invalid option \"") + key + "\": expected true or false");
    }
    return value.get<bool>();
}

// Base-directory codes shared with the page: 14 the application-data folder, 18 the Desktop.
inline constexpr int BASE_APP_DATA = 14;
inline constexpr int BASE_DESKTOP = 18;

// The folder of a base-directory code; throws for a code we do not serve.
std::string baseDirectory(const nlohmann::json& code);

}  // namespace quenza::window::plugins
