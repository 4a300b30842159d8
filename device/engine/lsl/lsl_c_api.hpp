#pragma once

#include <cstdint>

// The part of liblsl's C interface that the engine calls, declared from the
// library's public documentation. Nothing links against liblsl: LslLibrary
// resolves these names at run time.
extern "C" {

typedef struct lsl_streaminfo_struct_* lsl_streaminfo;
typedef struct lsl_outlet_struct_* lsl_outlet;
typedef struct lsl_inlet_struct_* lsl_inlet;
typedef struct lsl_xml_ptr_struct_* lsl_xml_ptr;

// Passed by value, so it keeps the library's int size.
typedef enum {
    cft_undefined = 0,
    cft_float32 = 1,
    cft_double64 = 2,
    cft_string = 3,
    cft_int32 = 4,
    cft_int16 = 5,
    cft_int8 = 6,
    cft_int64 = 7,
} lsl_channel_format_t;
static_assert(sizeof(lsl_channel_format_t) == sizeof(std::int32_t));

// Error codes returned by the push and pull functions.
enum { lsl_no_error = 0, lsl_timeout_error = -1, lsl_lost_error = -2, lsl_argument_error = -3, lsl_internal_error = -4 };

using lsl_create_streaminfo_fn = lsl_streaminfo (*)(const char* name, const char* type, std::int32_t channel_count,
                                                    double nominal_srate, lsl_channel_format_t channel_format,
                                                    const char* source_id);
using lsl_destroy_streaminfo_fn = void (*)(lsl_streaminfo info);
using lsl_get_desc_fn = lsl_xml_ptr (*)(lsl_streaminfo info);
using lsl_append_child_fn = lsl_xml_ptr (*)(lsl_xml_ptr e, const char* name);
using lsl_append_child_value_fn = lsl_xml_ptr (*)(lsl_xml_ptr e, const char* name, const char* value);
using lsl_get_channel_count_fn = std::int32_t (*)(lsl_streaminfo info);
using lsl_create_outlet_fn = lsl_outlet (*)(lsl_streaminfo info, std::int32_t chunk_size, std::int32_t max_buffered);
using lsl_destroy_outlet_fn = void (*)(lsl_outlet out);
using lsl_push_sample_ftp_fn = std::int32_t (*)(lsl_outlet out, const float* data, double timestamp,
                                                std::int32_t pushthrough);
// `data` holds the samples one after another (data_elements values in all, a
// multiple of the channel count) and `timestamps` one time stamp per sample;
// pushthrough applies once the last sample of the chunk is in.
using lsl_push_chunk_ftnp_fn = std::int32_t (*)(lsl_outlet out, const float* data, unsigned long data_elements,
                                                const double* timestamps, std::int32_t pushthrough);
using lsl_local_clock_fn = double (*)();
using lsl_last_error_fn = const char* (*)();
}
