#include "src/window/program_path.hpp"

#include <filesystem>
#include <system_error>

namespace quenza::window {

const std::string& programPath() {
    static const std::string path = [] {
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::canonical("/proc/self/exe", error);
        return error ? std::string() : resolved.string();
    }();
    return path;
}

}  // namespace quenza::window
