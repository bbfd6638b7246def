// libswresample bound at run time (audio resampling and sample-format conversion).
#pragma once

#include "engine/LibUnit.h"

extern "C" {
#include <libswresample/swresample.h>
}

#define ORVELLE_SWRESAMPLE_FUNCS(X) \
    X(swresample_version) \
    X(swr_alloc) \
    X(swr_alloc_set_opts2) \
    X(swr_init) \
    X(swr_is_initialized) \
    X(swr_close) \
    X(swr_free) \
    X(swr_convert) \
    X(swr_get_out_samples) \
    X(swr_get_delay) \
    X(swr_set_compensation)

namespace SwResampleHlpr {
ORVELLE_SWRESAMPLE_FUNCS(ORVELLE_DECLARE_FUNC)
ORVELLE_DECLARE_UNIT_ROUTINES()
}  // namespace SwResampleHlpr
