#include "src/app/library_version.hpp"

#include <dlfcn.h>

#include <cstdlib>

#include "config/app_identity.hpp"
#include "device/device_api/device_api_entry_points.hpp"

namespace quenza::app {

std::optional<std::string> deviceLibraryMismatch() {
    // Looked up rather than linked, so a library without it is told as such
    // and not met as a symbol lookup error.
    using VersionEntry = const char* (*)();
    const auto entry = reinterpret_cast<VersionEntry>(dlsym(RTLD_DEFAULT, "device_api_version"));
    const char* version = entry != nullptr ? entry() : nullptr;
    if (version != nullptr && version == VERSION) return std::nullopt;
    Dl_info library{};
    void* const symbol = entry != nullptr ? reinterpret_cast<void*>(entry) : reinterpret_cast<void*>(&device_api_new);
    std::string path;
    if (dladdr(symbol, &library) != 0 && library.dli_fname != nullptr) {
        // As the loader found it through the run path ("bin/../lib/..."): said plainly.
        char* resolved = realpath(library.dli_fname, nullptr);
        path = std::string(resolved != nullptr ? resolved : library.dli_fname) + " ";
        std::free(resolved);
    }
    return std::string(PRODUCT_NAME) + " " + std::string(VERSION) + " cannot start: its device library " + path +
           "is version " +
           (version != nullptr ? std::string(version) : std::string("unknown (it names none)")) + ", not " +
           std::string(VERSION);
}

}  // namespace quenza::app
