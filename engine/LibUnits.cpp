// The function tables of the six bound libraries.
#include "engine/AVCodecHlpr.h"
#include "engine/AVFormatHlpr.h"
#include "engine/AVUtilHlpr.h"
#include "engine/MyUtilHlpr.h"
#include "engine/SwResampleHlpr.h"
#include "engine/SwScaleHlpr.h"

// For namespace ns this defines one function variable per name in list, null until loaded. It also
// builds a table that pairs each name with its variable's address. Unit() returns a function-local
// static TLibUnit that is built on the first call, and its Load fills the variables from that
// table through dlsym.
#define ORVELLE_DEFINE_UNIT(ns, list, pattern, major, plain, versionFunc)                     \
    namespace ns {                                                                            \
    list(ORVELLE_DEFINE_FUNC)                                                                 \
    namespace {                                                                               \
    const TLibFunc Funcs[] = {list(ORVELLE_FUNC_ENTRY)};                                      \
    }                                                                                         \
    TLibUnit& Unit()                                                                          \
    {                                                                                         \
        static TLibUnit unit(pattern, major, plain, versionFunc, Funcs);                      \
        return unit;                                                                          \
    }                                                                                         \
    }

// A versioned name comes from the pattern and the header's major number, e.g. "libavutil.so.%d"
// with 58 gives "libavutil.so.58". The named version function's result, shifted right by 16, must
// equal that major number. MyUtil has no pattern and an empty version function, so it loads as
// "libmyutil.so" without any version check.
ORVELLE_DEFINE_UNIT(AVUtilHlpr, ORVELLE_AVUTIL_FUNCS, "libavutil.so.%d", LIBAVUTIL_VERSION_MAJOR,
                    "libavutil.so", "avutil_version")
ORVELLE_DEFINE_UNIT(SwResampleHlpr, ORVELLE_SWRESAMPLE_FUNCS, "libswresample.so.%d",
                    LIBSWRESAMPLE_VERSION_MAJOR, "libswresample.so", "swresample_version")
ORVELLE_DEFINE_UNIT(SwScaleHlpr, ORVELLE_SWSCALE_FUNCS, "libswscale.so.%d", LIBSWSCALE_VERSION_MAJOR,
                    "libswscale.so", "swscale_version")
ORVELLE_DEFINE_UNIT(AVCodecHlpr, ORVELLE_AVCODEC_FUNCS, "libavcodec.so.%d", LIBAVCODEC_VERSION_MAJOR,
                    "libavcodec.so", "avcodec_version")
ORVELLE_DEFINE_UNIT(AVFormatHlpr, ORVELLE_AVFORMAT_FUNCS, "libavformat.so.%d", LIBAVFORMAT_VERSION_MAJOR,
                    "libavformat.so", "avformat_version")
ORVELLE_DEFINE_UNIT(MyUtilHlpr, ORVELLE_MYUTIL_FUNCS, nullptr, 0, "libmyutil.so", "")
