#include "device/engine/lsl/lsl_library.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>

#include "device/logging/log.hpp"

#ifndef QUENZA_LIBLSL_DEFAULT_PATH
#define QUENZA_LIBLSL_DEFAULT_PATH ""
#endif

namespace quenza {

namespace {

bool fileExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

template <typename Function>
bool resolve(void* handle, const char* name, Function& out, std::string& missing) {
    out = reinterpret_cast<Function>(::dlsym(handle, name));
    if (out == nullptr && missing.empty()) {
        missing = name;
    }
    return out != nullptr;
}

}  // namespace

std::string chooseLslLibraryPath(const char* environmentValue, const std::string& compiledDefault) {
    if (environmentValue != nullptr && environmentValue[0] != '\0') {
        return environmentValue;
    }
    if (fileExists(compiledDefault)) {
        return compiledDefault;
    }
    return "liblsl.so";
}

const LslLibrary& LslLibrary::instance() {
    // Never destroyed: the exit handler closes outlets through it after the
    // static objects made later than that handler are gone.
    static const auto& library =
        *new const LslLibrary(chooseLslLibraryPath(std::getenv("QUENZA_LIBLSL"), QUENZA_LIBLSL_DEFAULT_PATH));
    return library;
}

LslLibrary::LslLibrary(std::string path) : path_(std::move(path)) {
    void* handle = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        error_ = "liblsl could not be loaded from " + path_ + ": " + (reason != nullptr ? reason : "unknown error");
        log::info(error_);
        return;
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
    resolve(handle, "lsl_local_clock", local_clock, missing);
    resolve(handle, "lsl_last_error", last_error, missing);
    if (!missing.empty()) {
        error_ = "liblsl at " + path_ + " lacks the function " + missing;
        log::info(error_);
        return;
    }
    handle_ = handle;
}

void* LslLibrary::symbol(const char* name) const { return handle_ == nullptr ? nullptr : ::dlsym(handle_, name); }

std::string LslLibrary::lastError() const {
    if (last_error == nullptr) {
        return "";
    }
    const char* text = last_error();
    return text != nullptr ? text : "";
}

}  // namespace quenza
