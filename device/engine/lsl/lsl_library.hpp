#pragma once

#include <string>

#include "device/engine/lsl/lsl_c_api.hpp"

namespace quenza {

// Where liblsl is loaded from: the QUENZA_LIBLSL value when set and not empty,
// else the path the build recorded when that file exists, else "liblsl.so"
// for the loader's own search.
std::string chooseLslLibraryPath(const char* environmentValue, const std::string& compiledDefault);

// liblsl loaded at run time with the functions the engine calls. A library
// that is missing or lacks a function leaves the object unavailable with the
// reason in error(); nothing is ever called through it then.
// Threads: immutable after construction; instance() is safe from any thread.
class LslLibrary {
public:
    // The process-wide library, loaded at the first call. A failure is logged
    // once, at that call.
    static const LslLibrary& instance();

    explicit LslLibrary(std::string path);
    // The library stays mapped: liblsl keeps background threads of its own
    // that must never find their code unloaded.
    ~LslLibrary() = default;
    LslLibrary(const LslLibrary&) = delete;
    LslLibrary& operator=(const LslLibrary&) = delete;

    bool available() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }
    // Another function of the loaded library, or null.
    void* symbol(const char* name) const;
    // The text of liblsl's last error, or "" when it has none.
    std::string lastError() const;

    lsl_create_streaminfo_fn create_streaminfo = nullptr;
    lsl_destroy_streaminfo_fn destroy_streaminfo = nullptr;
    lsl_get_desc_fn get_desc = nullptr;
    lsl_append_child_fn append_child = nullptr;
    lsl_append_child_value_fn append_child_value = nullptr;
    lsl_get_channel_count_fn get_channel_count = nullptr;
    lsl_create_outlet_fn create_outlet = nullptr;
    lsl_destroy_outlet_fn destroy_outlet = nullptr;
    lsl_push_sample_ftp_fn push_sample_ftp = nullptr;
    lsl_local_clock_fn local_clock = nullptr;
    lsl_last_error_fn last_error = nullptr;

private:
    std::string path_;
    std::string error_;
    void* handle_ = nullptr;
};

}  // namespace quenza
