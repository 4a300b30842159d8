/*
 * Looks up a command's arguments by key in its JSON object and converts them to C++ types. The
 * typed readers go through `find` and hand any problem to `refuse`, which throws, so the code
 * after a check can rely on the value. The arguments are held by reference and must outlive the
 * reader.
 */
#include "src/app/command_arguments.hpp"

#include <stdexcept>

namespace quenza::app {

// Arguments that are not an object count as having no keys, so a required key is then reported as
// missing. The pointer refers into the arguments themselves.
const nlohmann::json* CommandArguments::find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    const auto found = args_.find(key);
    return found == args_.end() ? nullptr : &*found;
}

void CommandArguments::refuse(const char* key, const std::string& reason) const {
    throw std::invalid_argument("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

std::string CommandArguments::text(const char* key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) refuse(key, "command " + command_ + " missing required key " + key);
    if (!value->is_string()) refuse(key, "invalid type: " + std::string(value->type_name()) + ", expected a string");
    return value->get<std::string>();
}

// A missing key and an explicit null both mean no value, while a number, for example, is still
// refused.
std::optional<std::string> CommandArguments::optionalText(const char* key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) refuse(key, "invalid type: " + std::string(value->type_name()) + ", expected a string");
    return value->get<std::string>();
}

// Only absence is refused here; null is returned as a value.
nlohmann::json CommandArguments::any(const char* key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) refuse(key, "command " + command_ + " missing required key " + key);
    return *value;
}

nlohmann::json CommandArguments::object(const char* key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) refuse(key, "command " + command_ + " missing required key " + key);
    if (!value->is_object()) refuse(key, "invalid type: " + std::string(value->type_name()) + ", expected a map");
    return *value;
}

std::vector<std::uint8_t> CommandArguments::bytes(const char* key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) refuse(key, "command " + command_ + " missing required key " + key);
    if (!value->is_array()) refuse(key, "invalid type: " + std::string(value->type_name()) + ", expected a sequence");
    std::vector<std::uint8_t> bytes;
    for (const nlohmann::json& element : *value) {
        // A float such as 1.0 is refused, as it is not stored as an integer. Unsigned values too
        // large for int64 turn negative in the conversion, so 18446744073709551615 reads as -1 and
        // is refused too.
        if (!element.is_number_integer() || element.get<std::int64_t>() < 0 || element.get<std::int64_t>() > 255) {
            refuse(key, "invalid value: " + element.dump() + ", expected an integer from 0 to 255");
        }
        bytes.push_back(static_cast<std::uint8_t>(element.get<std::int64_t>()));
    }
    return bytes;
}

}  // namespace quenza::app
