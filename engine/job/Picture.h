// Frame-local picture work that libswscale does not do: crop views, pad bands, the vertical
// deinterlacer and plane copies. Every routine works on the planes of AVFrames it is given and
// owns no memory; each returns false for a pixel format it cannot handle and then changes nothing.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace picture {

// Bytes per row and rows of plane APlane of a AWidth x AHeight picture in AFormat; {0, 0} for a
// plane the format does not have (or a palette).
struct TPlaneSize {
    int Bytes = 0;
    int Rows = 0;
};
TPlaneSize PlaneSize(AVPixelFormat AFormat, int AWidth, int AHeight, int APlane);

// Re-points APicture's planes at the area that starts ATop rows down and ALeft columns in, and
// makes it ABottom rows and ARight columns smaller at the other two sides: a view, no pixel moves.
// The bands must fall on whole chroma samples; the picture's buffer references are kept.
bool CropPicture(AVFrame* APicture, int ATop, int ALeft, int ABottom, int ARight);

// Paints the pad bands of ADst (its full size and format are the padded picture's) with AColor
// (Y, U, V; alpha planes become opaque) and, when ASource is given, copies ASource into the area
// inside the bands. Planar 8-bit YUV and grey formats only, as the pad colour is Y/U/V.
bool PadPicture(AVFrame* ADst, const AVFrame* ASource, int ATop, int ABottom, int ALeft, int ARight,
                const int AColor[3]);

// Writes into ADst (same size and format as ASource) the picture with its second field rebuilt
// from both fields: rows of the first field are kept, each row of the second field becomes
// (-1, 4, 2, 4, -1)/8 of the five rows around it (edges repeat the outer row). 8-bit planar only.
bool DeinterlacePicture(AVFrame* ADst, const AVFrame* ASource);

// Copies the pixels of ASource into ADst for the size they share; both in the same format.
bool CopyPicture(AVFrame* ADst, const AVFrame* ASource);

// A picture size summed from frame size and bands in 64 bits: true when both sides fit the
// 32-bit fields of FFmpeg's pictures. A size that does not is refused before anything is
// allocated for it, with "Picture size %dx%d is invalid" and the sizes as summed.
bool FitsPictureFields(int64_t AWidth, int64_t AHeight);
[[noreturn]] void RaiseInvalidSize(int64_t AWidth, int64_t AHeight);

}  // namespace picture
