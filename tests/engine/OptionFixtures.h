// A job with fresh option contexts for the option tests: option lines applied as the converter
// applies them, the job's own log lines recorded, the process-wide verbosity put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/Conversions.h"
#include "engine/FFmpegLibraries.h"
#include "engine/LogVerbosity.h"
#include "engine/ConverterJobs.h"
#include "engine/LumoAVConverter.h"
#include "tests/common/TestLibraries.h"

namespace optiontest {

using testlibs::LoadLibrariesOnce;

class TOptionJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLibrariesOnce()) << LoadErrMsg;
        FSavedVerbosity = LogVerbosity.load();
        FSavedLevel = AVUtilHlpr::av_log_get_level();
        FSavedSeparator = DecimalSeparator();
        SetDecimalSeparator('.');
        Job = std::make_unique<TFFmpegHlpr>(Lock);
        Job->Reset();
        Job->OnJobLog = [this](TCustomFFmpegHlpr*, int ALevel, const std::string& AMsg) {
            Logs.emplace_back(ALevel, AMsg);
        };
    }

    void TearDown() override
    {
        Job.reset();
        LogVerbosity.store(FSavedVerbosity);
        AVUtilHlpr::av_log_set_level(FSavedLevel);
        SetDecimalSeparator(FSavedSeparator);
    }

    // The option lines through ParseOptions: "" when they all applied, else the error's text.
    // Any exception other than the two the options raise is marked, so the test fails on it.
    static std::string Apply(TFFmpegHlpr& AJob, const std::string& ALines)
    {
        try {
            AJob.ParseOptions(ALines);
            return "";
        } catch (const FFMpegException& e) {
            return e.what();
        } catch (const EConvertError& e) {
            return e.what();
        } catch (const std::exception& e) {
            return std::string("unexpected exception: ") + e.what();
        }
    }
    std::string Apply(const std::string& ALines) { return Apply(*Job, ALines); }

    // A generic option as an option context holds it.
    int64_t CodecInt(int AType, const char* AName) const
    {
        int64_t v = 0;
        EXPECT_GE(AVUtilHlpr::av_opt_get_int(Job->AVCodecOpts[AType].get(), AName, 0, &v), 0) << AName;
        return v;
    }
    int64_t FormatInt(const char* AName) const
    {
        int64_t v = 0;
        EXPECT_GE(AVUtilHlpr::av_opt_get_int(Job->AVFormatOpts.get(), AName, 0, &v), 0) << AName;
        return v;
    }

    // The lines logged at level 1, in order.
    std::vector<std::string> InfoLines() const
    {
        std::vector<std::string> lines;
        for (const auto& [level, msg] : Logs)
            if (level == 1)
                lines.push_back(msg);
        return lines;
    }

    std::recursive_mutex Lock;
    std::unique_ptr<TFFmpegHlpr> Job;
    std::vector<std::pair<int, std::string>> Logs;

private:
    int FSavedVerbosity = 1;
    int FSavedLevel = 0;
    char FSavedSeparator = '.';
};

}  // namespace optiontest
