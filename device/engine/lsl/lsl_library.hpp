#pragma once

#include <string>
#include <vector>

#include "device/engine/lsl/lsl_c_api.hpp"

namespace quenza {

// One place liblsl may be loaded from: what it is (for the messages) and the
// name handed to the loader.
struct LslLibraryPlace {
    std::string where;
    std::string path;
    bool operator==(const LslLibraryPlace&) const = default;
};

// What the search for liblsl looks at. Whoever runs the program, the library
// must be found where that user's set-up or the installation put it, not only
// where the build's own user had it.
struct LslSearchPlaces {
    std::string environmentValue;     // QUENZA_LIBLSL
    std::string setupPath;            // locations::setupLiblslPath()
    std::string deviceLibraryFolder;  // the folder holding libquenza_device.so
    std::string executableFolder;     // the folder of /proc/self/exe
    std::string systemName = "liblsl.so";  // for the loader's own search path
    std::string compiledDefault;      // the path the build recorded

    // The running process's values.
    static LslSearchPlaces ofThisProcess();
};

// The places in the order they are tried: QUENZA_LIBLSL (when not empty), the
// user's set-up folder, beside libquenza_device.so, beside the program, the
// loader's search path, the build's path. Empty and repeated paths are left out.
std::vector<LslLibraryPlace> lslLibraryPlaces(const LslSearchPlaces& search);

// The functions of liblsl that the engine calls: all set, or all null.
struct LslFunctions {
    lsl_create_streaminfo_fn create_streaminfo = nullptr;
    lsl_destroy_streaminfo_fn destroy_streaminfo = nullptr;
    lsl_get_desc_fn get_desc = nullptr;
    lsl_append_child_fn append_child = nullptr;
    lsl_append_child_value_fn append_child_value = nullptr;
    lsl_get_channel_count_fn get_channel_count = nullptr;
    lsl_create_outlet_fn create_outlet = nullptr;
    lsl_destroy_outlet_fn destroy_outlet = nullptr;
    lsl_push_sample_ftp_fn push_sample_ftp = nullptr;
    lsl_push_chunk_ftnp_fn push_chunk_ftnp = nullptr;
    lsl_local_clock_fn local_clock = nullptr;
    lsl_last_error_fn last_error = nullptr;
};

// liblsl loaded at run time with the functions the engine calls. A library
// that is missing or lacks a function leaves the object unavailable with the
// reason in error(); nothing is ever called through it then.
// Threads: immutable after construction; instance() is safe from any thread.
class LslLibrary : public LslFunctions {
public:
    // The process-wide library, loaded at the first call from the first of
    // lslLibraryPlaces(ofThisProcess()) that loads. Where it came from, or
    // every place tried with the loader's reason, is logged once, at that call.
    static const LslLibrary& instance();

    // The first of the places that loads and has every function.
    explicit LslLibrary(const std::vector<LslLibraryPlace>& places);
    explicit LslLibrary(std::string path);
    // The library stays mapped: liblsl keeps background threads of its own
    // that must never find their code unloaded.
    ~LslLibrary() = default;
    LslLibrary(const LslLibrary&) = delete;
    LslLibrary& operator=(const LslLibrary&) = delete;

    bool available() const { return handle_ != nullptr; }
    // The loaded library's path and place; empty when none loaded.
    const std::string& path() const { return path_; }
    const std::string& where() const { return where_; }
    const std::string& error() const { return error_; }
    // Another function of the loaded library, or null.
    void* symbol(const char* name) const;
    // The text of liblsl's last error, or "" when it has none.
    std::string lastError() const;

private:
    // Loads one place; false with the reason when it fails.
    bool load(const std::string& path, std::string& reason);

    std::string path_;
    std::string where_;
    std::string error_;
    void* handle_ = nullptr;
};

}  // namespace quenza
