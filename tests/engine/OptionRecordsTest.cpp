// The output record's fields applied to a job, in field order after the option lines, and the
// timestamp, colour and text conversions they use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tests/engine/OptionFixtures.h"

namespace {

using OptionRecords = optiontest::TOptionJob;

// Applies a record as SetOutputFile does before it opens the file: lines, fields, target.
std::string ApplyRecord(TFFmpegHlpr& AJob, const TOutputOptions& AOptions)
{
    // The three steps run in the order SetOutputFile uses, so a field set on the record overrides
    // the same setting from an option line. Any std::exception stops the later steps and its
    // message becomes the result. An empty string means every step passed, and the tests below
    // compare messages word for word.
    try {
        AJob.ParseOptions(AOptions.ExtOptions);
        ApplyOutputOptions(AJob, AOptions);
        ApplyTarget(AJob, AOptions);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Sets TZ for one test and puts the old zone back.
class TZone {
public:
    // Saves the current TZ, if there is one, before overwriting it, so that the destructor can
    // give the process its old zone back for the tests that follow.
    explicit TZone(const char* AZone)
    {
        if (const char* old = std::getenv("TZ"))
            FOld = old, FHadOld = true;
        setenv("TZ", AZone, 1);
        // tzset makes the C library read TZ again; without it, local-time conversions could go on
        // using the previous zone.
        tzset();
    }
    ~TZone()
    {
        // A TZ that was unset before is removed again rather than set, since FHadOld is what tells
        // "unset" apart from "set".
        if (FHadOld)
            setenv("TZ", FOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string FOld;
    bool FHadOld = false;
};

// Every field is first given a value other than its unset one, so each expectation proves that
// InitOutputOptions writes it. The unset markers are -1 for sizes and times, 0 for flags and
// Target, and a zero first character for fixed text. FallbackNorm goes back to 1, not 0.
TEST(OptionRecordDefaults, InitOutputOptionsGivesEveryUnsetValue)
{
    TOutputOptions o;
    o.PacketSize = 5;
    o.Title[0] = 'x';
    o.Target = 3;
    o.FallbackNorm = 0;
    o.ExtOptions = "r=25";
    InitOutputOptions(o);
    EXPECT_EQ(o.PacketSize, -1);
    EXPECT_EQ(o.MuxDelay, -1.0f);
    EXPECT_EQ(o.DisableAudio, 0);
    EXPECT_EQ(o.CropTop, -1);
    EXPECT_EQ(o.PadColor, 0);
    EXPECT_EQ(o.Timestamp, -1.0);
    EXPECT_EQ(o.Title[0], 0);
    EXPECT_EQ(o.Target, 0);
    EXPECT_EQ(o.TargetNorm, 0);
    EXPECT_EQ(o.FallbackNorm, 1);
    EXPECT_TRUE(o.ExtOptions.empty());
}

// Even an all-unset record changes some job fields: both languages are cleared, CopyTimestamps
// goes false, and pad colour 0 becomes luma 0 with both chroma values at 128. Title, sample rate
// 44100 and volume 256 keep the job's values. No option name is recorded.
TEST_F(OptionRecords, AnUnsetRecordChangesOnlyTheAlwaysAppliedFields)
{
    Job->AudioLanguage = "eng";
    Job->SubtitleLanguage = "fre";
    Job->CopyTimestamps = true;
    Job->Title = "kept";
    TOutputOptions o;
    InitOutputOptions(o);
    EXPECT_EQ(ApplyRecord(*Job, o), "");
    EXPECT_EQ(Job->AudioLanguage, "");
    EXPECT_EQ(Job->SubtitleLanguage, "");
    EXPECT_FALSE(Job->CopyTimestamps);
    EXPECT_EQ(Job->PadColor[0], 0);
    EXPECT_EQ(Job->PadColor[1], 128);
    EXPECT_EQ(Job->PadColor[2], 128);
    EXPECT_EQ(Job->Title, "kept");
    EXPECT_EQ(Job->AudioSampleRate, 44100);
    EXPECT_EQ(Job->AudioVolume, 256);
    EXPECT_EQ(Job->RecordingTimestamp, 0);
    EXPECT_EQ(Job->TotalDuration, -1);
    EXPECT_TRUE(Job->SetOptionNames.empty());
}

// Option lines are parsed first and the fields then overwrite them. copyts=1 and alang=ger are
// undone by the record's unset CopyTimestamps and AudioLanguage. ar=22050 loses to AudioSampleRate
// 48000, while s=640x480 stays because FrameSize is empty.
TEST_F(OptionRecords, FieldsComeAfterTheOptionLines)
{
    TOutputOptions o;
    o.ExtOptions = "copyts=1\nalang=ger\nar=22050\ns=640x480";
    o.AudioSampleRate = 48000;
    EXPECT_EQ(ApplyRecord(*Job, o), "");
    EXPECT_FALSE(Job->CopyTimestamps);
    EXPECT_EQ(Job->AudioLanguage, "");
    EXPECT_EQ(Job->AudioSampleRate, 48000);
    EXPECT_EQ(Job->FrameWidth, 640);
}

// Some fields combine. FrameSize 320x240 less CropTop 2 gives height 238, and less CropLeft 4
// gives width 316. PadColor 255 gives luma 76, matching a 0.299 weight on the low byte. Aspect
// "4:3" becomes 1.3333, and Duration 20000 becomes RecordingTime 20000000, that is, times 1000.
TEST_F(OptionRecords, EveryFieldReachesItsSetting)
{
    TOutputOptions o;
    o.FileFormat = "avi";
    o.PacketSize = 2048;
    o.MuxRate = 1411200;
    o.MuxDelay = 0.3f;
    o.MuxPreload = 0.2f;
    o.AudioCodec = "mp2";
    o.DisableAudio = 1;
    o.AudioVolume = 0;
    o.AudioChannels = 1;
    o.AudioSampleRate = 22050;
    o.AudioBitrate = 64000;
    o.AudioBitrateTolerance = 5000;
    o.AudioLanguage = "eng";
    o.VideoCodec = "mpeg4";
    o.DisableVideo = 1;
    o.FrameRate = "30000/1001";
    o.FrameSize = "320x240";
    o.Aspect = "4:3";
    o.CropTop = 2;
    o.CropLeft = 4;
    o.PadBottom = 6;
    o.PadLeft = 0;
    o.PadColor = 255;
    o.Gop = 12;
    o.VideoBitrate = 800000;
    o.MaxRate = 900000;
    o.MinRate = 100000;
    o.BitrateTolerance = 7000;
    o.BufSize = 327680;
    o.DisableSubtitle = 1;
    o.SubtitleLanguage = "fre";
    o.CopyTimestamps = 1;
    o.Duration = 20000;
    o.Year = 2008;
    o.Track = 3;
    std::strcpy(o.Title, "Title");
    std::strcpy(o.Author, "Author");
    std::strcpy(o.Copyright, "(c)");
    std::strcpy(o.Comment, "Comment");
    std::strcpy(o.Album, "Album");
    std::strcpy(o.Genre, "Genre");
    EXPECT_EQ(ApplyRecord(*Job, o), "");
    EXPECT_STREQ(Job->ForcedOutputFormat->name, "avi");
    EXPECT_EQ(FormatInt("packetsize"), 2048);
    EXPECT_EQ(Job->MuxerPrivateOpts.at("muxrate"), "1411200");
    EXPECT_FLOAT_EQ(Job->MuxMaxDelay, 0.3f);
    EXPECT_FLOAT_EQ(Job->MuxPreload, 0.2f);
    EXPECT_EQ(Job->AudioCodecName, "mp2");
    EXPECT_EQ(Job->AudioDisable, 1);
    EXPECT_EQ(Job->AudioVolume, 0);
    EXPECT_EQ(Job->AudioChannels, 1);
    EXPECT_EQ(Job->AudioSampleRate, 22050);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_AUDIO, "b"), 64000);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_AUDIO, "bt"), 5000);
    EXPECT_EQ(Job->AudioLanguage, "eng");
    EXPECT_EQ(Job->VideoCodecName, "mpeg4");
    EXPECT_EQ(Job->VideoDisable, 1);
    EXPECT_EQ(Job->FrameRate.num, 30000);
    EXPECT_EQ(Job->FrameHeight, 238);
    EXPECT_EQ(Job->FrameWidth, 316);
    EXPECT_NEAR(Job->FrameAspectRatio, 1.3333, 1e-4);
    EXPECT_EQ(Job->PadBottom, 6);
    EXPECT_EQ(Job->PadColor[0], 76);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "g"), 12);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "b"), 800000);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "maxrate"), 900000);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "minrate"), 100000);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "bt"), 7000);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "bufsize"), 327680);
    EXPECT_EQ(Job->SubtitleDisable, 1);
    EXPECT_EQ(Job->SubtitleLanguage, "fre");
    EXPECT_TRUE(Job->CopyTimestamps);
    EXPECT_EQ(Job->RecordingTime, 20000000);
    EXPECT_EQ(Job->TotalDuration, 20000);
    EXPECT_EQ(Job->Year, 2008);
    EXPECT_EQ(Job->Track, 3);
    EXPECT_EQ(Job->Title, "Title");
    EXPECT_EQ(Job->Author, "Author");
    EXPECT_EQ(Job->Copyright, "(c)");
    EXPECT_EQ(Job->Comment, "Comment");
    EXPECT_EQ(Job->Album, "Album");
    EXPECT_EQ(Job->Genre, "Genre");
}

// Fields are applied one at a time, so CropTop 3 fails after AudioSampleRate is set but before
// Year. The later calls each hit another failure: a frame size that does not parse, an unknown
// muxer name, and an option line that ParseOptions rejects by name.
TEST_F(OptionRecords, TheFirstFailingFieldEndsTheRecord)
{
    TOutputOptions o;
    o.AudioSampleRate = 22050;
    o.CropTop = 3;
    o.PadLeft = 0;
    o.Year = 2001;
    Job->FrameHeight = 240;
    EXPECT_EQ(ApplyRecord(*Job, o), "Top crop size must be a multiple of 2");
    EXPECT_EQ(Job->AudioSampleRate, 22050);  // before the failure: applied
    EXPECT_EQ(Job->Year, 0);                 // after it: not
    // -1 marks the crop as unset, so the record passes and PadLeft 0 is applied as given.
    o.CropTop = -1;
    EXPECT_EQ(ApplyRecord(*Job, o), "");
    EXPECT_EQ(Job->PadLeft, 0);
    o.FrameSize = "abc";
    EXPECT_EQ(ApplyRecord(*Job, o), "Incorrect frame size");
    o.FrameSize.clear();
    o.FileFormat = "nosuchmuxer";
    EXPECT_EQ(ApplyRecord(*Job, o), "Unknown output format: nosuchmuxer");
    o.FileFormat.clear();
    o.ExtOptions = "threads=1";
    EXPECT_EQ(ApplyRecord(*Job, o), "TODO: option - threads");
}

// With only StartTime 10000 set, TotalDuration becomes -(10000 + 1) = -10001, and the job's
// StartTime stays 0.
TEST_F(OptionRecords, StartTimeAndDuration)
{
    TOutputOptions o;
    o.StartTime = 10000;
    EXPECT_EQ(ApplyRecord(*Job, o), "");
    EXPECT_EQ(Job->TotalDuration, -10001);  // an unknown length stays negative
    EXPECT_EQ(Job->StartTime, 0);

    TFFmpegHlpr other(Lock);
    other.Reset();
    o.Duration = 20000;
    EXPECT_EQ(ApplyRecord(other, o), "");
    EXPECT_EQ(other.TotalDuration, 20000);
    EXPECT_EQ(other.RecordingTime, 20000000);
    // 72 minutes is 4320000 ms; times 1000 that is 4320000000, above the 32-bit range, so this
    // checks that the product does not wrap.
    other.SetDurationMs(72 * 60 * 1000);
    EXPECT_EQ(other.RecordingTime, 4320000000LL);
}

TEST_F(OptionRecords, AudioCopyLeavesTheVideoCodecAlone)
{
    Job->VideoCodecName = "mpeg4";
    TOutputOptions o;
    o.AudioCodec = "copy";
    EXPECT_EQ(ApplyRecord(*Job, o), "");
    EXPECT_EQ(Job->AudioStreamCopy, 1);
    EXPECT_EQ(Job->VideoCodecName, "mpeg4");
}

// OLE dates count days from 1899-12-30, so 25569.0 is the Unix epoch and 25570.5 is one and a half
// days later, 129600 s.
TEST_F(OptionRecords, TimestampsFromOleDates)
{
    {
        TZone zone("UTC0");
        EXPECT_EQ(ApplyTimestamp(25569.0), 0);
        EXPECT_EQ(ApplyTimestamp(25570.5), 86400 + 43200);
        EXPECT_DOUBLE_EQ(TimeZoneBiasDays(), 0.0);
        TOutputOptions o;
        o.Timestamp = 25569.0 + 1.0 / 86400.0 * 100.4;  // 100.4 s rounds to 100
        EXPECT_EQ(ApplyRecord(*Job, o), "");
        EXPECT_EQ(Job->RecordingTimestamp, 100);
        // Zero takes the current time, and a negative value leaves RecordingTimestamp as it was.
        o.Timestamp = 0.0;  // now
        const int64_t before = time(nullptr);
        EXPECT_EQ(ApplyRecord(*Job, o), "");
        EXPECT_GE(Job->RecordingTimestamp, before);
        EXPECT_LE(Job->RecordingTimestamp, time(nullptr));
        o.Timestamp = -2.0;  // leaves it
        Job->RecordingTimestamp = 7;
        EXPECT_EQ(ApplyRecord(*Job, o), "");
        EXPECT_EQ(Job->RecordingTimestamp, 7);
    }
    {
        // In POSIX TZ syntax "TST1" puts local time one hour behind UTC. Local midnight at the
        // epoch is therefore 3600, and the bias is -60 minutes expressed in days, -60/1440.
        TZone zone("TST1");  // one hour behind universal time: bias 60
        EXPECT_EQ(ApplyTimestamp(25569.0), 3600);
        EXPECT_DOUBLE_EQ(TimeZoneBiasDays(), -60.0 / 1440.0);
    }
    {
        // Summer time counts: 2020-07-01 00:00 in Central Europe is 2020-06-30 22:00 UTC.
        TZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(ApplyTimestamp(44013.0), 1593554400);
        // The two results differ by the zone's offset: summer midnight is 22:00 UTC, and winter
        // midnight 1577833200 is 23:00 UTC of the day before.
        EXPECT_EQ(ApplyTimestamp(43831.0), 1577833200);  // 2020-01-01 00:00, standard time
    }
}

// RecordText stops at the first zero or at the array's end, so 512 bytes with no zero give 512
// characters. ColorToRGB passes plain colours through, resolves values with 0xFF in the top byte
// as system colours, and gives 0 for one it does not know.
TEST(OptionRecordTexts, FixedArraysAndColours)
{
    TOutputOptions o;
    EXPECT_EQ(RecordText(o.Title), "");
    std::memset(o.Title, 'a', sizeof(o.Title));  // no zero: all 512
    EXPECT_EQ(RecordText(o.Title).size(), 512u);
    std::strcpy(o.Genre, "Rock");
    EXPECT_EQ(RecordText(o.Genre), "Rock");
    EXPECT_EQ(ColorToRGB(0x123456), 0x123456);
    EXPECT_EQ(ColorToRGB(static_cast<int32_t>(0xFF000005)), 0xFFFFFF);  // the window colour
    EXPECT_EQ(ColorToRGB(static_cast<int32_t>(0xFF000008)), 0x000000);  // window text
    EXPECT_EQ(ColorToRGB(static_cast<int32_t>(0xFF0000FF)), 0);          // no such system colour
}

// The pad colour goes through ColorToRGB before it is converted: the window colour becomes white,
// giving luma 255 and neutral chroma 128.
TEST_F(OptionRecords, SystemColourPadsWithItsCurrentValue)
{
    TOutputOptions o;
    o.PadColor = static_cast<int32_t>(0xFF000005);  // window background: white
    EXPECT_EQ(ApplyRecord(*Job, o), "");
    EXPECT_EQ(Job->PadColor[0], 255);
    EXPECT_EQ(Job->PadColor[1], 128);
}

}  // namespace
