/*
 * Binds the reading half of liblsl by symbol name and turns stream descriptions into plain structs
 * that tests can compare. A test process first points liblsl at a private loopback configuration,
 * then builds a reader on an already loaded library. From then on the reader's function pointers
 * are called like ordinary functions, while description lookups go through both the reader's
 * pointers and the library's own get_desc. The configuration has to be in place before the first
 * liblsl call, and the library object has to outlive the reader.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "device/engine/lsl/lsl_library.hpp"
#include "device/testing/temp_home.hpp"

// The reading side of liblsl for tests: descriptions, resolving and inlets,
// called through the same loaded library as the engine's outlets.
namespace quenza::testing {

extern "C" {
using lsl_get_text_fn = const char* (*)(lsl_streaminfo info);
using lsl_get_nominal_srate_fn = double (*)(lsl_streaminfo info);
using lsl_get_channel_format_fn = lsl_channel_format_t (*)(lsl_streaminfo info);
using lsl_resolve_byprop_fn = std::int32_t (*)(lsl_streaminfo* buffer, std::uint32_t buffer_elements,
                                               const char* prop, const char* value, std::int32_t minimum,
                                               double timeout);
using lsl_create_inlet_fn = lsl_inlet (*)(lsl_streaminfo info, std::int32_t max_buflen, std::int32_t max_chunklen,
                                          std::int32_t recover);
using lsl_destroy_inlet_fn = void (*)(lsl_inlet in);
using lsl_open_stream_fn = void (*)(lsl_inlet in, double timeout, std::int32_t* ec);
using lsl_get_fullinfo_fn = lsl_streaminfo (*)(lsl_inlet in, double timeout, std::int32_t* ec);
using lsl_pull_sample_f_fn = double (*)(lsl_inlet in, float* buffer, std::int32_t buffer_elements, double timeout,
                                        std::int32_t* ec);
using lsl_xml_named_fn = lsl_xml_ptr (*)(lsl_xml_ptr e, const char* name);
using lsl_xml_value_fn = const char* (*)(lsl_xml_ptr e, const char* name);
using lsl_xml_empty_fn = std::int32_t (*)(lsl_xml_ptr e);
}

// Keeps this process's liblsl on loopback and in a session of its own, so
// tests never see (or are seen by) streams elsewhere. Call before anything
// else touches liblsl: it reads its configuration once.
inline void useLoopbackOnlyLsl(const TempHome& home) {
    // Two random numbers go into the session id, so test processes running at the same time on one
    // machine get different ids and do not resolve each other's streams.
    std::random_device random;
    const std::string path = home.path() + "/lsl_api.cfg";
    writeFile(path,
              "[ports]\nIPv6 = disable\n"
              "[multicast]\nResolveScope = machine\nListenAddress = 127.0.0.1\n"
              "[lab]\nKnownPeers = {127.0.0.1}\nSessionID = quenza-test-" +
                  std::to_string(random()) + std::to_string(random()) + "\n");
    // The file is complete before the variable names it, and the final 1 replaces a value
    // inherited from the environment. The file sits in the temporary home, so that home must still
    // exist when liblsl first reads its configuration.
    setenv("LSLAPICFG", path.c_str(), 1);
}

// One channel of a stream description. The defaulted equality compares all three strings, so a
// test can compare whole lists in one expectation.
struct ChannelEntry {
    std::string label;
    std::string unit;
    std::string type;
    bool operator==(const ChannelEntry&) const = default;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChannelEntry. A failed comparison then prints an entry as "label [unit] type" instead of raw
// bytes.
inline void PrintTo(const ChannelEntry& entry, std::ostream* out) {
    *out << entry.label << " [" << entry.unit << "] " << entry.type;
}

class LslReader {
public:
    // Looks up every function up front and throws at the first one missing. Once construction
    // succeeds none of the pointers below is null, so callers use them unchecked.
    explicit LslReader(const LslLibrary& library) : library_(library) {
        load(get_name, "lsl_get_name");
        load(get_type, "lsl_get_type");
        load(get_source_id, "lsl_get_source_id");
        load(get_nominal_srate, "lsl_get_nominal_srate");
        load(get_channel_format, "lsl_get_channel_format");
        load(resolve_byprop, "lsl_resolve_byprop");
        load(create_inlet, "lsl_create_inlet");
        load(destroy_inlet, "lsl_destroy_inlet");
        load(open_stream, "lsl_open_stream");
        load(get_fullinfo, "lsl_get_fullinfo");
        load(pull_sample_f, "lsl_pull_sample_f");
        load(child, "lsl_child");
        load(next_sibling_n, "lsl_next_sibling_n");
        load(child_value_n, "lsl_child_value_n");
        load(empty, "lsl_empty");
    }

    // label, unit and type of each "channel" under desc/channels; a missing
    // child reads as "".
    std::vector<ChannelEntry> channels(lsl_streaminfo info) const {
        std::vector<ChannelEntry> entries;
        // When the description has no "channels" node, the lookups yield an empty handle, the loop
        // ends at once and the result is an empty list.
        lsl_xml_ptr list = child(library_.get_desc(info), "channels");
        for (lsl_xml_ptr channel = child(list, "channel"); empty(channel) == 0;
             channel = next_sibling_n(channel, "channel")) {
            // The returned text belongs to liblsl. Building the entry copies it into strings that
            // outlive the stream info.
            entries.push_back(
                {child_value_n(channel, "label"), child_value_n(channel, "unit"), child_value_n(channel, "type")});
        }
        return entries;
    }
    std::string manufacturer(lsl_streaminfo info) const {
        return child_value_n(library_.get_desc(info), "manufacturer");
    }

    lsl_get_text_fn get_name = nullptr;
    lsl_get_text_fn get_type = nullptr;
    lsl_get_text_fn get_source_id = nullptr;
    lsl_get_nominal_srate_fn get_nominal_srate = nullptr;
    lsl_get_channel_format_fn get_channel_format = nullptr;
    lsl_resolve_byprop_fn resolve_byprop = nullptr;
    lsl_create_inlet_fn create_inlet = nullptr;
    lsl_destroy_inlet_fn destroy_inlet = nullptr;
    lsl_open_stream_fn open_stream = nullptr;
    lsl_get_fullinfo_fn get_fullinfo = nullptr;
    lsl_pull_sample_f_fn pull_sample_f = nullptr;
    lsl_xml_named_fn child = nullptr;
    lsl_xml_named_fn next_sibling_n = nullptr;
    lsl_xml_value_fn child_value_n = nullptr;
    lsl_xml_empty_fn empty = nullptr;

private:
    template <typename Function>
    void load(Function& out, const char* name) {
        // The pointer type comes from the member passed in, and the cast cannot check it against
        // the library. A wrong signature alias compiles and fails only when called.
        out = reinterpret_cast<Function>(library_.symbol(name));
        if (out == nullptr) {
            throw std::runtime_error(std::string("liblsl lacks ") + name);
        }
    }

    const LslLibrary& library_;
};

}  // namespace quenza::testing
