// A broadcast or camcorder recording with a reception glitch (transport packets lost, sent twice,
// their counters broken, bytes flipped) converts as FFmpeg's own tool converts it: the tool warns
// and goes on, and the job finishes with the whole length, the demuxer's mark of a damaged packet
// only a line of information.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/engine/RunFixtures.h"
#include "tests/engine/Targets.h"

namespace {

constexpr double kSeconds = 8;
constexpr size_t kPacketSize = 188;

// Recordings of 640x360 at 25 fps with stereo sound at 48 kHz, as they come off the air or a
// camcorder: H.264 + AAC, and MPEG-2 + MP2 at a constant multiplex rate (null packets between).
struct TRecording {
    const char* Name;
    const char* Encode;
};

const TRecording kRecordings[] = {
    {"hd", "-c:v libx264 -preset veryfast -g 25 -c:a aac -b:a 128k"},
    {"sd", "-c:v mpeg2video -b:v 2M -maxrate 2.5M -bufsize 1835k -g 12 -bf 2 -c:a mp2 -b:a 192k -muxrate 3M"},
};

using TPackets = std::vector<std::string>;

unsigned Byte(const std::string& APacket, size_t AAt) { return static_cast<unsigned char>(APacket[AAt]); }

int Pid(const std::string& APacket) { return static_cast<int>((Byte(APacket, 1) & 0x1f) << 8 | Byte(APacket, 2)); }

// Where the packet's payload starts after its header and adaptation field; kPacketSize when it has none.
size_t PayloadAt(const std::string& APacket)
{
    const unsigned control = Byte(APacket, 3) >> 4 & 3;
    if (!(control & 1))
        return kPacketSize;
    return control & 2 ? std::min(kPacketSize, 5 + static_cast<size_t>(Byte(APacket, 4))) : 4;
}

// The numbers of the packets of APid that carry a payload, spread evenly over the middle four fifths
// of the recording: ACount of them. AInsidePictures leaves out the packets that start a picture,
// whose header holds its timestamps (damaged timestamps are another kind of damage).
std::vector<size_t> Spread(const TPackets& APackets, int APid, size_t ACount, bool AInsidePictures)
{
    std::vector<size_t> carrying;
    for (size_t i = 0; i < APackets.size(); ++i)
        if (Pid(APackets[i]) == APid && PayloadAt(APackets[i]) < kPacketSize &&
            !(AInsidePictures && (Byte(APackets[i], 1) & 0x40)))
            carrying.push_back(i);
    std::vector<size_t> chosen;
    for (size_t k = 0; k < ACount && !carrying.empty(); ++k)
        chosen.push_back(carrying[carrying.size() / 10 + carrying.size() * 8 * (2 * k + 1) / (20 * ACount)]);
    return chosen;
}

// Flips three bytes of the payload of each of ten packets inside pictures; AMarked also sets the
// packets' error indicator, as a receiver does with a packet its error correction could not mend.
void FlipBytes(TPackets& APackets, int APid, bool AMarked)
{
    const std::vector<size_t> chosen = Spread(APackets, APid, 10, true);
    for (size_t k = 0; k < chosen.size(); ++k) {
        std::string& p = APackets[chosen[k]];
        const size_t payload = PayloadAt(p);
        for (size_t b = 0; b < 3; ++b) {
            const size_t at = payload + (37 * k + 53 * b) % (kPacketSize - payload);
            p[at] = static_cast<char>(~Byte(p, at));
        }
        if (AMarked)
            p[1] = static_cast<char>(Byte(p, 1) | 0x80);
    }
}

// ADamage done to the video packets (APid) of a recording: "lost1", "lost5" (packets missing),
// "duplicated" (five packets sent twice), "counters" (five continuity counters off), "flipped" and
// "marked" (see FlipBytes). False for another kind.
bool Damage(TPackets& APackets, int APid, const std::string& ADamage)
{
    if (ADamage.starts_with("lost")) {
        const std::vector<size_t> lost = Spread(APackets, APid, std::stoul(ADamage.substr(4)), false);
        for (auto it = lost.rbegin(); it != lost.rend(); ++it)
            APackets.erase(APackets.begin() + static_cast<std::ptrdiff_t>(*it));
    } else if (ADamage == "duplicated") {
        const std::vector<size_t> twice = Spread(APackets, APid, 5, false);
        for (auto it = twice.rbegin(); it != twice.rend(); ++it) {
            const std::string again = APackets[*it];
            APackets.insert(APackets.begin() + static_cast<std::ptrdiff_t>(*it), again);
        }
    } else if (ADamage == "counters") {
        for (size_t i : Spread(APackets, APid, 5, false))
            APackets[i][3] = static_cast<char>((Byte(APackets[i], 3) & 0xf0) | ((Byte(APackets[i], 3) + 5) & 0x0f));
    } else if (ADamage == "flipped" || ADamage == "marked") {
        FlipBytes(APackets, APid, ADamage == "marked");
    } else {
        return false;
    }
    return true;
}

// The transport packets of APath; empty when it is no transport stream of whole packets.
TPackets ReadPackets(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TPackets packets;
    for (size_t at = 0; at + kPacketSize <= data.size() && data[at] == 'G'; at += kPacketSize)
        packets.push_back(data.substr(at, kPacketSize));
    if (packets.size() * kPacketSize != data.size())
        packets.clear();
    return packets;
}

bool WritePackets(const std::string& APath, const TPackets& APackets)
{
    std::ofstream out(APath, std::ios::binary);
    for (const std::string& p : APackets)
        out.write(p.data(), static_cast<std::streamsize>(p.size()));
    return out.good();
}

// The recording ARecording ("hd"), or that recording with ADamage done to its video packets, made
// on its first use; empty when it cannot be made.
std::string Clip(const std::string& ARecording, const std::string& ADamage = "")
{
    if (ADamage.empty()) {
        return testmedia::Clips().Clip(ARecording + ".ts", [&](const std::string& APath) {
            for (const TRecording& r : kRecordings)
                if (ARecording == r.Name)
                    return testmedia::MakeClip(APath, kSeconds, "640x360:rate=25", "48000:2", r.Encode);
            return false;
        });
    }
    return testmedia::Clips().Clip(ARecording + "-" + ADamage + ".ts", [&](const std::string& APath) {
        const std::string whole = Clip(ARecording);
        if (whole.empty())
            return false;
        TPackets packets = ReadPackets(whole);
        // The video stream by its PID, as the program map gives it.
        const std::string pid = testmedia::FFprobe("-select_streams v:0 -show_entries stream=id -of csv=p=0", whole);
        return !packets.empty() && pid.starts_with("0x") &&
               Damage(packets, static_cast<int>(std::stol(pid, nullptr, 16)), ADamage) && WritePackets(APath, packets);
    });
}

struct TGlitchCase {
    const char* Name;
    const char* Recording;
    const char* Damage;
    const char* Target;  // the program's target, as targets::Targets names it
    bool Marked;         // the demuxer marks packets of the video stream as damaged
};

void PrintTo(const TGlitchCase& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class RecordingGlitchTest : public ::testing::TestWithParam<TGlitchCase> {};

TEST_P(RecordingGlitchTest, FinishesWithTheLengthOfFFmpegsConversion)
{
    RUNTEST_REQUIRE_MEDIA();
    const TGlitchCase& c = GetParam();
    const std::string in = Clip(c.Recording, c.Damage);
    ASSERT_FALSE(in.empty()) << c.Recording << " " << c.Damage;
    const targets::TTarget& target = targets::TargetNamed(c.Target);
    const std::string out = testmedia::Clips().File(std::string(c.Name) + target.Suffix);
    const std::string theirs = out + ".ffmpeg" + target.Suffix;
    ASSERT_TRUE(testmedia::FFmpegConversion(in, targets::FFmpegArgs(target), theirs))
        << "ffmpeg -threads 1 exits with 0 on this damage";

    runtest::TRunner runner;
    const int job = runner.AddJob(in, "", out, targets::ProgramOptions(target));
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(1, std::chrono::seconds(120)));
    EXPECT_TRUE(runner.FinishedOf(job)) << runner.AllLogs();
    EXPECT_EQ(runner.HasLog("Corrupt input packet in stream #0.0", llInfo), c.Marked) << runner.AllLogs();
    EXPECT_FALSE(runner.HasLog("Corrupt input packet", llError)) << runner.AllLogs();
    const double length = testmedia::ProbeDuration(out);
    EXPECT_NEAR(length, testmedia::ProbeDuration(theirs), 0.1);
    EXPECT_GT(length, kSeconds - 0.5) << "the whole recording";
}

// Every kind of damage on both recordings, each target on both.
const TGlitchCase kGlitchCases[] = {
    {"HdOneLostToMp4", "hd", "lost1", "mp4", true},
    {"HdOneLostToDvd", "hd", "lost1", "dvd", true},
    {"HdFiveLostToDvd", "hd", "lost5", "dvd", true},
    {"HdDuplicatedToMp4", "hd", "duplicated", "mp4", true},
    {"HdCountersBrokenToDvd", "hd", "counters", "dvd", true},
    {"HdBytesFlippedToMp4", "hd", "flipped", "mp4", false},
    {"HdReceiverMarkedToDvd", "hd", "marked", "dvd", true},
    {"SdOneLostToDvd", "sd", "lost1", "dvd", true},
    {"SdOneLostToMp4", "sd", "lost1", "mp4", true},
    {"SdFiveLostToMp4", "sd", "lost5", "mp4", true},
    {"SdDuplicatedToDvd", "sd", "duplicated", "dvd", true},
    {"SdCountersBrokenToMp4", "sd", "counters", "mp4", true},
    {"SdBytesFlippedToDvd", "sd", "flipped", "dvd", false},
    {"SdReceiverMarkedToMp4", "sd", "marked", "mp4", true},
};
INSTANTIATE_TEST_SUITE_P(Recordings, RecordingGlitchTest, ::testing::ValuesIn(kGlitchCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
