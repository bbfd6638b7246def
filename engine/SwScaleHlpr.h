// libswscale bound at run time (scaling and pixel-format conversion).
#pragma once

#include "engine/LibUnit.h"

extern "C" {
#include <libswscale/swscale.h>
}

#define ORVELLE_SWSCALE_FUNCS(X) \
    X(swscale_version) \
    X(sws_alloc_context) \
    X(sws_init_context) \
    X(sws_getContext) \
    X(sws_getCachedContext) \
    X(sws_scale) \
    X(sws_getCoefficients) \
    X(sws_getColorspaceDetails) \
    X(sws_setColorspaceDetails) \
    X(sws_freeContext) \
    X(sws_get_class)

namespace SwScaleHlpr {
ORVELLE_SWSCALE_FUNCS(ORVELLE_DECLARE_FUNC)
ORVELLE_DECLARE_UNIT_ROUTINES()
}  // namespace SwScaleHlpr
