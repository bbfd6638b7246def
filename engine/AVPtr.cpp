/*
 * Turns an FFmpeg error number into text, with a numbered fallback when av_strerror is unbound or
 * fails.
 */
#include "engine/AVPtr.h"

#include <cstdio>

std::string AVErrorText(int AErrNum)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (!AVUtilHlpr::av_strerror || AVUtilHlpr::av_strerror(AErrNum, buf, sizeof buf) < 0)
        std::snprintf(buf, sizeof buf, "Error number %d occurred", AErrNum);
    return buf;
}
