// libavformat bound at run time (demuxers, muxers, byte-stream I/O).
#pragma once

#include "engine/LibUnit.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

// The libavformat functions bound at run time, as an X-macro: each X(name) is expanded by
// whichever macro is passed in, so every expansion works from this one list. A call through
// AVFormatHlpr needs its name listed here.
#define ORVELLE_AVFORMAT_FUNCS(X) \
    X(avformat_version) \
    X(avformat_get_class) \
    X(avformat_alloc_context) \
    X(avformat_free_context) \
    X(avformat_open_input) \
    X(avformat_close_input) \
    X(avformat_find_stream_info) \
    X(av_guess_frame_rate) \
    X(av_find_input_format) \
    X(av_probe_input_buffer2) \
    X(av_guess_format) \
    X(av_guess_codec) \
    X(avformat_alloc_output_context2) \
    X(avformat_new_stream) \
    X(av_stream_new_side_data) \
    X(avformat_query_codec) \
    X(avformat_write_header) \
    X(av_write_trailer) \
    X(av_interleaved_write_frame) \
    X(av_write_frame) \
    X(av_read_frame) \
    X(av_seek_frame) \
    X(avformat_seek_file) \
    X(av_dump_format) \
    X(av_filename_number_test) \
    X(av_codec_get_id) \
    X(av_codec_get_tag) \
    X(av_sdp_create) \
    X(av_pkt_dump_log2) \
    X(av_muxer_iterate) \
    X(av_demuxer_iterate) \
    X(avio_open) \
    X(avio_open2) \
    X(avio_close) \
    X(avio_closep) \
    X(avio_seek) \
    X(avio_size) \
    X(avio_flush)

namespace AVFormatHlpr {
// Expanding the list with ORVELLE_DECLARE_FUNC gives one namespace member per listed function,
// under the function's own name. Callers such as the handles in AVPtr.h reach it as
// AVFormatHlpr::name.
ORVELLE_AVFORMAT_FUNCS(ORVELLE_DECLARE_FUNC)
ORVELLE_DECLARE_UNIT_ROUTINES()
}  // namespace AVFormatHlpr
