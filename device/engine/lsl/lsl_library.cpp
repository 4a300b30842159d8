/*
 * Finds liblsl at run time and binds the functions the engine calls. The process's own values are
 * gathered first and turned into an ordered list of paths, then each path goes to the loader until
 * one yields a library with every needed function. The function pointers live in the base class of
 * the library object, so a rejected candidate has to leave them null before the next is tried.
 * Failures collect into one message, logged only when no place worked, while success is logged by
 * the process-wide instance alone.
 */
#include "device/engine/lsl/lsl_library.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "device/base/file_locations.hpp"
#include "device/logging/log.hpp"

#ifndef QUENZA_LIBLSL_DEFAULT_PATH
#define QUENZA_LIBLSL_DEFAULT_PATH ""
#endif

namespace quenza {

namespace {

constexpr const char* LIBLSL_FILE = "liblsl.so";

template <typename Function>
bool resolve(void* handle, const char* name, Function& out, std::string& missing) {
    out = reinterpret_cast<Function>(::dlsym(handle, name));
    // Keeps the first missing name only: a library lacking both lsl_get_desc and lsl_local_clock
    // is reported for lsl_get_desc.
    if (out == nullptr && missing.empty()) {
        missing = name;
    }
    return out != nullptr;
}

// A bare file name such as "prog" has no parent, so it gives "" just as an empty name does.
std::string folderOf(const std::string& file) {
    return file.empty() ? std::string() : std::filesystem::path(file).parent_path().string();
}

// An unknown folder stays empty, so its place is dropped later instead of turning into
// "/liblsl.so" at the root.
std::string inFolder(const std::string& folder) {
    return folder.empty() ? std::string() : folder + "/" + LIBLSL_FILE;
}

// This library's own file: libquenza_device.so, or the program it is linked into.
std::string deviceLibraryFile() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&lslLibraryPlaces), &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    return info.dli_fname;
}

std::string executableFile() {
    // With an error code the call does not throw; an unreadable link merely costs this one place.
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

}  // namespace

LslSearchPlaces LslSearchPlaces::ofThisProcess() {
    LslSearchPlaces search;
    const char* environment = std::getenv("QUENZA_LIBLSL");
    // A std::string must not be built from null, so an unset variable counts as an empty one.
    search.environmentValue = environment == nullptr ? "" : environment;
    search.setupPath = locations::setupLiblslPath();
    search.deviceLibraryFolder = folderOf(deviceLibraryFile());
    search.executableFolder = folderOf(executableFile());
    search.compiledDefault = QUENZA_LIBLSL_DEFAULT_PATH;
    return search;
}

std::vector<LslLibraryPlace> lslLibraryPlaces(const LslSearchPlaces& search) {
    // The order here is the priority. The system name has no slash, which makes dlopen search its
    // own paths for it.
    const LslLibraryPlace candidates[] = {
        {"QUENZA_LIBLSL", search.environmentValue},
        {"the set-up folder", search.setupPath},
        {"beside libquenza_device.so", inFolder(search.deviceLibraryFolder)},
        {"beside the program", inFolder(search.executableFolder)},
        {"the system's library search path", search.systemName},
        {"the build's path", search.compiledDefault},
    };
    std::vector<LslLibraryPlace> places;
    for (const auto& candidate : candidates) {
        // Only the paths are compared, so a repeated path keeps the label of its earliest place.
        const bool repeated = std::any_of(places.begin(), places.end(),
                                          [&](const LslLibraryPlace& place) { return place.path == candidate.path; });
        if (!candidate.path.empty() && !repeated) {
            places.push_back(candidate);
        }
    }
    return places;
}

const LslLibrary& LslLibrary::instance() {
    // Never destroyed: the exit handler closes outlets through it after the
    // static objects made later than that handler are gone.
    static const auto& library = []() -> const LslLibrary& {
        const auto* loaded = new const LslLibrary(lslLibraryPlaces(LslSearchPlaces::ofThisProcess()));
        // A failure was already logged by the constructor.
        if (loaded->available()) {
            log::info("liblsl loaded from " + loaded->path() + " (" + loaded->where() + ")");
        }
        return *loaded;
    }();
    return library;
}

LslLibrary::LslLibrary(std::string path) : LslLibrary(std::vector<LslLibraryPlace>{{"", std::move(path)}}) {}

LslLibrary::LslLibrary(const std::vector<LslLibraryPlace>& places) {
    std::string tried;
    for (const auto& place : places) {
        std::string reason;
        if (load(place.path, reason)) {
            path_ = place.path;
            where_ = place.where;
            return;
        }
        tried += (tried.empty() ? "" : "; ") + place.path + (place.where.empty() ? "" : " (" + place.where + ")") +
                 ": " + reason;
    }
    error_ = "liblsl could not be loaded from " + (tried.empty() ? std::string("anywhere: no place to look") : tried);
    log::info(error_);
}

bool LslLibrary::load(const std::string& path, std::string& reason) {
    // RTLD_NOW makes unresolved symbols fail here, where the next place can still be tried, and
    // not at a later call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Reading dlerror() also clears it, so the text is fetched once and kept.
        const char* text = ::dlerror();
        reason = text != nullptr ? text : "unknown error";
        return false;
    }
    std::string missing;
    resolve(handle, "lsl_create_streaminfo", create_streaminfo, missing);
    resolve(handle, "lsl_destroy_streaminfo", destroy_streaminfo, missing);
    resolve(handle, "lsl_get_desc", get_desc, missing);
    resolve(handle, "lsl_append_child", append_child, missing);
    resolve(handle, "lsl_append_child_value", append_child_value, missing);
    resolve(handle, "lsl_get_channel_count", get_channel_count, missing);
    resolve(handle, "lsl_create_outlet", create_outlet, missing);
    resolve(handle, "lsl_destroy_outlet", destroy_outlet, missing);
    resolve(handle, "lsl_push_sample_ftp", push_sample_ftp, missing);
    resolve(handle, "lsl_push_chunk_ftnp", push_chunk_ftnp, missing);
    resolve(handle, "lsl_local_clock", local_clock, missing);
    resolve(handle, "lsl_last_error", last_error, missing);
    if (!missing.empty()) {
        reason = "it lacks the function " + missing;
        // The pointers that did resolve lead into code about to be unmapped.
        static_cast<LslFunctions&>(*this) = LslFunctions{};
        // Nothing of it was called, so it can go again.
        ::dlclose(handle);
        return false;
    }
    handle_ = handle;
    return true;
}

// With glibc a null handle is RTLD_DEFAULT and would search the whole process, hence the check.
void* LslLibrary::symbol(const char* name) const { return handle_ == nullptr ? nullptr : ::dlsym(handle_, name); }

std::string LslLibrary::lastError() const {
    if (last_error == nullptr) {
        return "";
    }
    const char* text = last_error();
    return text != nullptr ? text : "";
}

}  // namespace quenza
