// The set-up every test of media made by ffmpeg's programs shares: skipped, with the reason, where
// the programs are missing; the test program's media made once, on the first test that needs them,
// and kept until the program ends; the libraries bound by the test program's own step. No FFmpeg
// or engine header here: the windows' tests use it too, and their windows bind the libraries.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/common/TestMedia.h"

namespace testmedia {

// The step of a test program whose code under test binds the libraries itself.
struct TNoLibraries {
    static bool Load() { return true; }
    static std::string Failure() { return ""; }
};

// The media of a fixture whose tests make their own.
struct TNoMedia {
    bool Ok = true;
};

// One clip made with MakeClip in a folder of its own, for a fixture whose tests read one clip.
struct TClipMedia {
    TTempDir Dir;
    std::string Clip;
    bool Ok;

    TClipMedia(const std::string& AName, double ASeconds, const std::string& AVideo, const std::string& AAudio,
               const std::string& AExtra = "")
        : Clip(Dir.File(AName)), Ok(MakeClip(Clip, ASeconds, AVideo, AAudio, AExtra))
    {
    }
};

// Skips the calling test where ffmpeg's programs are missing, and binds the libraries with
// TLibraries::Load (a fatal failure, with TLibraries::Failure, when that fails). The caller
// returns at once afterwards: a fixture's SetUp, or TESTMEDIA_REQUIRE in a test's body.
template <class TLibraries>
void RequireTools()
{
    if (!HaveFFmpegTools())
        GTEST_SKIP() << "ffmpeg and ffprobe are needed to make the test media";
    ASSERT_TRUE(TLibraries::Load()) << TLibraries::Failure();
}

// RequireTools in a test's body, which it leaves when the test is skipped or has failed.
#define TESTMEDIA_REQUIRE(TLibraries)                                                      \
    do {                                                                                   \
        ::testmedia::RequireTools<TLibraries>();                                           \
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())            \
            return;                                                                        \
    } while (0)

// A fixture whose tests read TMedia: a type whose constructor makes the media and sets its Ok.
// Set-up of the fixture's own goes into SetUpWithMedia, which runs only when the media are there.
template <class TMedia, class TLibraries = TNoLibraries, class TBase = ::testing::Test>
class TMediaFixture : public TBase {
protected:
    void SetUp() final
    {
        TBase::SetUp();
        RequireTools<TLibraries>();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())
            return;
        ASSERT_TRUE(Media().Ok) << "the test media could not be made";
        SetUpWithMedia();
    }
    virtual void SetUpWithMedia() {}

    // Made on the first call, which comes after RequireTools.
    static const TMedia& Media()
    {
        static const TMedia media;
        return media;
    }
};

}  // namespace testmedia
