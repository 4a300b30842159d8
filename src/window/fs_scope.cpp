/*
 * Decides whether a path is covered by the allow patterns and by none of the deny patterns, judged
 * by its real location and not its spelling. The check resolves the path once and holds the result
 * against both lists. Folder variables go through the same resolver, so both sides of that
 * comparison are free of links and dots. Whatever cannot be resolved or matched is refused.
 */
#include "src/window/fs_scope.hpp"

#include <deque>
#include <filesystem>
#include <system_error>

#include "device/base/file_locations.hpp"
#include "src/window/glob.hpp"

namespace quenza::window {
namespace {

namespace fs = std::filesystem;

// Bounds the links followed in one resolution. A loop would otherwise keep refilling the queue of
// pending parts for ever.
constexpr int MAX_LINKS = 40;

// Empty parts are dropped, so "/a//b/" gives a and b. The leading slash leaves no trace, so a
// caller that needs to know whether the path was absolute must look at the path itself.
std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// The real folder a variable stands for; nothing when it has none. A Desktop
// that resolves to the home folder itself is no Desktop: granting it would
// grant the whole home folder.
std::optional<std::string> folderVariable(std::string_view name) {
    std::string folder;
    if (name == "$APPDATA") {
        folder = locations::applicationDataFolder();
    } else if (name == "$HOME") {
        folder = locations::homeFolder();
    } else if (name == "$DESKTOP") {
        folder = locations::desktopFolder();
        const auto home = resolveRealPath(locations::homeFolder());
        // An empty folder must not reach the resolver, which would turn it into "/".
        const auto desktop = folder.empty() ? std::nullopt : resolveRealPath(folder);
        if (!desktop || (home && *home == *desktop)) {
            return std::nullopt;
        }
    }
    if (folder.empty() || folder.front() != '/') {
        return std::nullopt;
    }
    return resolveRealPath(folder);
}

bool patternMatches(const std::string& pattern, const std::string& resolved) {
    std::string base;
    std::string rest;
    if (pattern.starts_with("$")) {
        const auto slash = pattern.find('/');
        const auto folder = folderVariable(std::string_view(pattern).substr(0, slash));
        if (!folder) {
            return false;
        }
        base = *folder;
        rest = slash == std::string::npos ? std::string() : pattern.substr(slash);
    } else if (pattern.starts_with("/")) {
        // Links inside such a pattern are not resolved, so its literal parts have to name the real
        // location.
        return globMatch(pattern, resolved, true);
    } else {
        return false;
    }
    if (rest.empty()) {
        return resolved == base;
    }
    // The folder's own name is matched literally: it may hold glob characters.
    const std::string prefix = base == "/" ? "/" : base + "/";
    // The slash at the end of the prefix keeps /home/u/Desktop2 out of /home/u/Desktop. The sizes
    // are equal only when both are "/", which leaves nothing for the glob.
    if (!resolved.starts_with(prefix) || resolved.size() == prefix.size()) {
        return false;
    }
    return globMatch(std::string_view(rest).substr(1), std::string_view(resolved).substr(prefix.size()), true);
}

bool listMatches(const std::vector<nlohmann::json>& list, const std::string& resolved) {
    for (const nlohmann::json& object : list) {
        const auto path = object.find("path");
        if (path != object.end() && path->is_string() && patternMatches(path->get<std::string>(), resolved)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> resolveRealPath(const std::string& path) {
    std::deque<std::string> pending = components(path);
    fs::path result = "/";
    int links = 0;
    while (!pending.empty()) {
        const std::string part = pending.front();
        pending.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            // The result is already free of links, so this is the parent of where a link led, not
            // of the link.
            result = result.parent_path();
            continue;
        }
        const fs::path candidate = result / part;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(candidate, error);
        if (!error && fs::is_symlink(status)) {
            if (++links > MAX_LINKS) return std::nullopt;
            const fs::path target = fs::read_symlink(candidate, error);
            if (error) return std::nullopt;
            std::deque<std::string> targetParts = components(target.string());
            // The target goes ahead of the parts still waiting. For /a/link/x with link pointing
            // to ../b, the result stays /a and the queue becomes "..", b, x, which ends at /b/x.
            pending.insert(pending.begin(), targetParts.begin(), targetParts.end());
            if (target.is_absolute()) result = "/";
            continue;
        }
        result = candidate;
    }
    return result.string();
}

FsScope::FsScope(GroupScope scope) : scope_(std::move(scope)) {}

ScopeDecision FsScope::check(const std::string& path) const {
    ScopeDecision decision;
    const auto resolved = path.starts_with("/") ? resolveRealPath(path) : std::nullopt;
    // A deny match wins over any allow match.
    if (resolved && listMatches(scope_.allow, *resolved) && !listMatches(scope_.deny, *resolved)) {
        decision.allowed = true;
        decision.resolvedPath = *resolved;
    } else {
        decision.error = "forbidden path: " + path;
    }
    return decision;
}

}  // namespace quenza::window
