/*
 * Answers the page's path commands: registerPathPlugin binds each command name to a handler, which
 * passes the name and arguments to pathCommand. Paths are normalised as text, so links are not
 * followed and nothing needs to exist on disk. Malformed lists and unknown base directories are
 * thrown as exceptions, while a missing extension or an unknown command comes back as a failure
 * result.
 */
#include "src/window/plugins/path_plugin.hpp"

#include <filesystem>

#include "device/base/file_locations.hpp"
#include "src/window/plugins/arguments.hpp"

namespace quenza::window::plugins {
namespace {

namespace fs = std::filesystem;

std::string normalised(const std::string& path) {
    if (path.empty()) return ".";
    // lexically_normal turns "/a//b/./c/.." into "/a/b/"; the loop then drops the trailing slash
    // but keeps a lone "/".
    std::string text = fs::path(path).lexically_normal().generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? "." : text;
}

std::vector<std::string> textList(const nlohmann::json& args, const char* key) {
    const nlohmann::json& value = member(args, key);
    if (!value.is_array()) throw std::invalid_argument(std::string("invalid argument \"") + key + "\": expected a list of texts");
    std::vector<std::string> texts;
    for (const nlohmann::json& item : value) {
        if (!item.is_string()) throw std::invalid_argument(std::string("invalid argument \"") + key + "\": expected a list of texts");
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

// A later part with a leading slash does not start afresh, unlike in "resolve": "a" and "/b"
// become "a//b", normalised to "a/b". No parts, or only empty ones, give ".".
std::string joinPaths(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty() && !joined.ends_with('/')) joined += '/';
        joined += part;
    }
    return normalised(joined);
}

}  // namespace

std::string baseDirectory(const nlohmann::json& code) {
    std::string folder;
    // The type is tested first because get<long long> throws its own error on a text; "14" as a
    // text thus ends in the message below.
    if (code.is_number_integer() && code.get<long long>() == BASE_APP_DATA) {
        folder = locations::applicationDataFolder();
    } else if (code.is_number_integer() && code.get<long long>() == BASE_DESKTOP) {
        folder = locations::desktopFolder();
    } else {
        throw std::invalid_argument("unknown base directory: " + code.dump());
    }
    // An empty folder must not be returned: joinPaths would skip it and give a relative path.
    if (folder.empty()) throw std::runtime_error("no folder for base directory " + code.dump() + " (HOME unset)");
    return folder;
}

CommandResult pathCommand(const std::string& command, const nlohmann::json& args) {
    if (command == "resolve_directory") {
        const std::string base = baseDirectory(member(args, "directory"));
        const nlohmann::json& rest = member(args, "path");
        return CommandResult::success(rest.is_string() ? joinPaths({base, rest.get<std::string>()}) : base);
    }
    if (command == "join") return CommandResult::success(joinPaths(textList(args, "paths")));
    if (command == "resolve") {
        std::string resolved = fs::current_path().string();
        for (const std::string& part : textList(args, "paths")) {
            // An absolute part discards everything before it: "/a", "b", "/c" resolves to "/c".
            resolved = part.starts_with('/') ? part : resolved + "/" + part;
        }
        return CommandResult::success(normalised(resolved));
    }
    const std::string path = textArgument(args, "path");
    if (command == "normalize") return CommandResult::success(normalised(path));
    if (command == "is_absolute") return CommandResult::success(path.starts_with('/'));
    // Normalising first removes a trailing slash, so the basename of "/a/b/" is "b" and not empty.
    const fs::path parsed = fs::path(normalised(path));
    if (command == "dirname") return CommandResult::success(parsed.has_parent_path() ? parsed.parent_path().string() : ".");
    if (command == "extname") {
        // The extension includes its dot, which substr removes below. A name like ".profile" has
        // none and fails.
        const std::string extension = parsed.extension().string();
        if (extension.empty()) return CommandResult::failure("no extension in " + path);
        return CommandResult::success(extension.substr(1));
    }
    if (command == "basename") {
        std::string name = parsed.filename().string();
        const nlohmann::json& ext = member(args, "ext");
        // The strict size comparison keeps a name that consists only of the suffix: ".json" with
        // ext ".json" stays ".json".
        if (ext.is_string() && name.size() > ext.get<std::string>().size() && name.ends_with(ext.get<std::string>())) {
            name.resize(name.size() - ext.get<std::string>().size());
        }
        return CommandResult::success(name);
    }
    return CommandResult::failure("Command plugin:path|" + command + " not found");
}

void registerPathPlugin(CommandRouter& router) {
    // A new branch in pathCommand also needs its name here, or this plug-in does not register it.
    for (const char* command :
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}) {
        router.registerPlugin(std::string("plugin:path|") + command,
                              CommandHandler([name = std::string(command)](const nlohmann::json& args, WindowHandle&) {
                                  return pathCommand(name, args);
                              }));
    }
}

}  // namespace quenza::window::plugins
