// libavcodec bound at run time (decoders, encoders, packets).
#pragma once

#include "engine/LibUnit.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

// X-macro list of the libavcodec functions this unit binds, one X(name) per function. The list is
// expanded once below, so adding or removing a function here is enough to change the set reachable
// as AVCodecHlpr::name.
#define ORVELLE_AVCODEC_FUNCS(X) \
    X(avcodec_version) \
    X(avcodec_get_class) \
    X(avcodec_alloc_context3) \
    X(avcodec_free_context) \
    X(avcodec_open2) \
    X(avcodec_close) \
    X(avcodec_find_encoder) \
    X(avcodec_find_decoder) \
    X(avcodec_find_encoder_by_name) \
    X(avcodec_find_decoder_by_name) \
    X(avcodec_get_name) \
    X(avcodec_get_type) \
    X(avcodec_descriptor_get) \
    X(av_codec_iterate) \
    X(av_codec_is_encoder) \
    X(av_codec_is_decoder) \
    X(avcodec_parameters_alloc) \
    X(avcodec_parameters_free) \
    X(avcodec_parameters_copy) \
    X(avcodec_parameters_to_context) \
    X(avcodec_parameters_from_context) \
    X(avcodec_send_packet) \
    X(avcodec_receive_frame) \
    X(avcodec_send_frame) \
    X(avcodec_receive_packet) \
    X(avcodec_flush_buffers) \
    X(avcodec_decode_subtitle2) \
    X(avcodec_encode_subtitle) \
    X(avsubtitle_free) \
    X(avcodec_find_best_pix_fmt_of_list) \
    X(av_get_bits_per_sample) \
    X(av_get_exact_bits_per_sample) \
    X(av_get_audio_frame_duration2) \
    X(av_packet_alloc) \
    X(av_packet_free) \
    X(av_packet_ref) \
    X(av_packet_unref) \
    X(av_packet_clone) \
    X(av_packet_move_ref) \
    X(av_packet_copy_props) \
    X(av_packet_rescale_ts) \
    X(av_packet_get_side_data) \
    X(av_new_packet) \
    X(av_grow_packet) \
    X(av_shrink_packet)

namespace AVCodecHlpr {
// Expands every listed name with ORVELLE_DECLARE_FUNC inside this namespace, then adds the unit's
// shared routines. Callers go through AVCodecHlpr:: rather than the global libavcodec symbols, in
// the way the bench calls AVFormatHlpr::avformat_open_input.
ORVELLE_AVCODEC_FUNCS(ORVELLE_DECLARE_FUNC)
ORVELLE_DECLARE_UNIT_ROUTINES()
}  // namespace AVCodecHlpr
