/*
 * Replaces job AIndex's test body with one that throws FFMpegException carrying AReason, so its
 * run fails.
 */
#include "tests/common/JobHooks.h"

#include "engine/ConverterJobs.h"
#include "engine/LumoAVConverter.h"

namespace jobhooks {

void FailRunWith(TCustomAVConverter& AConverter, int AIndex, const std::string& AReason)
{
    AConverter.FFmpegHlprs(AIndex)->TestRunBody = [AReason](TCustomFFmpegHlpr&) { throw FFMpegException(AReason); };
}

}  // namespace jobhooks
