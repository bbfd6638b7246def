// The "rc_override" option's text read into the encoder's rate-control override records.
#include <cstdint>
#include <cstring>

#include "engine/job/RunStages.h"

namespace runstage {
namespace {

// Signed decimal after optional blanks; false when no digit follows.
bool ParseRcNumber(const char*& AText, int& AValue, bool AAllowSign = true)
{
    // On failure AText is left where it was. Digits past INT32_MAX clamp the magnitude instead of
    // overflowing.
    const char* p = AText;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (AAllowSign && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > INT32_MAX)
            v = INT32_MAX;
    }
    AValue = static_cast<int>(negative ? -v : v);
    AText = p;
    return true;
}

}  // namespace

void ParseRcOverride(const std::string& AText, AVCodecContext* AEncoder)
{
    const char* p = AText.c_str();
    int count = 0;
    for (;;) {
        int start = 0;
        int end = 0;
        int q = 0;
        // The character after each of the two numbers is consumed whatever it is, normally ",".
        // End of text there is an error: "0,100,-50/200,300,5" gives two records.
        if (!ParseRcNumber(p, start) || *p++ == '\0')
            throw FFMpegException("error parsing rc_override");
        if (!ParseRcNumber(p, end) || *p++ == '\0')
            throw FFMpegException("error parsing rc_override");
        // A missing q reads as 0, which gives a quality factor of 0.
        if (!ParseRcNumber(p, q))
            q = 0;
        // The array grows by one record per segment. When growing fails, the records already made
        // stay on the encoder with their count.
        void* grown = AVUtilHlpr::av_realloc(AEncoder->rc_override, sizeof(RcOverride) * (count + 1));
        if (!grown)
            throw FFMpegException("error parsing rc_override");
        AEncoder->rc_override = static_cast<RcOverride*>(grown);
        RcOverride& rc = AEncoder->rc_override[count];
        rc.start_frame = start;
        rc.end_frame = end;
        // A positive q fixes the quantiser. Zero or a negative q sets the quality factor to
        // -q/100: -50 gives 0.5.
        if (q > 0) {
            rc.qscale = q;
            rc.quality_factor = 1.0f;
        } else {
            rc.qscale = 0;
            rc.quality_factor = static_cast<float>(-q) / 100.0f;
        }
        AEncoder->rc_override_count = ++count;
        // Anything up to the next "/" is ignored, and no "/" ends the list.
        p = std::strchr(p, '/');
        if (!p)
            break;
        ++p;
    }
}

}  // namespace runstage
