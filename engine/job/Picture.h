// Frame-local picture work that libswscale does not do: crop views, pad bands, the vertical
// deinterlacer, plane copies and turns. Every routine works on the planes of AVFrames it is given
// and owns no memory; each returns false for a pixel format it cannot handle and then changes
// nothing. WorkingFormat names a format that every one of them handles, for a picture to be
// converted into first.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

struct AVStream;

namespace picture {

// Bytes per row and rows of plane APlane of a AWidth x AHeight picture in AFormat; {0, 0} for a
// plane the format does not have (or a palette).
struct TPlaneSize {
    int Bytes = 0;
    int Rows = 0;
};
TPlaneSize PlaneSize(AVPixelFormat AFormat, int AWidth, int AHeight, int APlane);

// Rows or columns at each side of a picture: crop bands, pad bands.
struct TBands {
    int Top = 0;
    int Left = 0;
    int Bottom = 0;
    int Right = 0;
};

// Re-points APicture's planes at the area that starts ATop rows down and ALeft columns in, and
// makes it ABottom rows and ARight columns smaller at the other two sides: a view, no pixel moves.
// The bands must fall on whole chroma samples; the picture's buffer references are kept.
bool CropPicture(AVFrame* APicture, int ATop, int ALeft, int ABottom, int ARight);

// True when PadPicture paints ABands on a AWidth x AHeight picture in AFormat: the edges of the
// area inside fall on whole chroma samples, and the format holds a colour (no palette, colour
// mosaic, floating-point or XYZ samples).
bool CanPad(AVPixelFormat AFormat, int AWidth, int AHeight, const TBands& ABands);

// Paints the pad bands of ADst (its full size and format are the padded picture's) with AColor
// and, when ASource is given, copies ASource into the area inside the bands. AColor is the pad
// colour as the option stores it, Y, U, V of 8 bits; each format gets that colour in its own
// terms: YUV and grey at their bit depth, RGB as the red, green and blue it was made from, alpha
// opaque.
bool PadPicture(AVFrame* ADst, const AVFrame* ASource, int ATop, int ABottom, int ALeft, int ARight,
                const int AColor[3]);

// Writes into ADst (same size and format as ASource) the picture with its second field rebuilt
// from both fields: rows of the first field are kept, each row of the second field becomes
// (-1, 4, 2, 4, -1)/8 of the five rows around it (edges repeat the outer row). Every sample of
// every plane, 8-bit or up to 16 bits in either byte order; not a palette, a colour mosaic, bits
// packed below a byte or floating-point samples.
bool DeinterlacePicture(AVFrame* ADst, const AVFrame* ASource);

// Copies the pixels of ASource into ADst for the size they share; both in the same format.
bool CopyPicture(AVFrame* ADst, const AVFrame* ASource);

// Which coded pixel shows at each displayed one, for the turns and flips a display matrix may ask
// for: the displayed pixel (X, Y) is the coded pixel (XFromX * X + XFromY * Y, YFromX * X +
// YFromY * Y), where a factor -1 counts from the coded picture's far side. Upright: no turn.
struct TOrientation {
    int XFromX = 1;
    int XFromY = 0;
    int YFromX = 0;
    int YFromY = 1;
    bool Upright() const { return XFromX == 1 && YFromY == 1; }
    bool QuarterTurn() const { return XFromX == 0; }
};

// The orientation a display matrix (FFmpeg's 3 x 3 in 16.16) shows its picture in, when it is a
// quarter or half turn, a flip, or nothing; false for any other transformation (another angle, a
// slant, a stretch, a perspective), which the engine leaves to the player.
bool OrientationOfMatrix(const int32_t AMatrix[9], TOrientation& AOrientation);

// The display matrix a stream carries as side data; null when it has none.
const int32_t* StreamDisplayMatrix(const AVStream* AStream);

// What the stream's pictures are turned by before they are cropped, scaled and padded; upright for
// a stream without a matrix, and for one whose matrix the engine leaves to the player
// (AKeepMatrix, when given, then tells that the output should carry it on).
TOrientation StreamOrientation(const AVStream* AStream, bool* AKeepMatrix = nullptr);

// The displayed size and sample aspect of a coded picture of that size and aspect.
void DisplayedSize(const TOrientation& AOrientation, int& AWidth, int& AHeight);
AVRational DisplayedSampleAspect(const TOrientation& AOrientation, AVRational ASar);

// The bands of the coded picture that ABands of the displayed one fall on: the displayed picture
// cropped by ABands is the coded picture cropped by these, then turned.
TBands CodedBands(const TOrientation& AOrientation, const TBands& ABands);

// The format of a picture of AFormat once turned (a quarter turn makes 4:2:2 planes 4:4:0);
// AV_PIX_FMT_NONE when TurnPicture cannot turn that format (packed 4:2:2, 4:1:1, bit planes ...).
AVPixelFormat TurnedFormat(AVPixelFormat AFormat, const TOrientation& AOrientation);
// A format that every routine here takes, with crop and pad bands on any even row and column,
// into which a picture of AFormat is converted first when one of them cannot work on AFormat:
// 4:4:4 of the same kind (RGB or YUV, with alpha, 16 bits where AFormat has more than 8).
AVPixelFormat WorkingFormat(AVPixelFormat AFormat);
// The format the upright picture of a stream decoded in AFormat has (AFormat when upright).
AVPixelFormat UprightFormat(AVPixelFormat AFormat, const TOrientation& AOrientation);

// Writes ASource turned by AOrientation into ADst, whose size is ASource's displayed size and
// whose format is TurnedFormat of ASource's. False, and nothing written, when they do not fit.
// Either may be a view (a crop of a larger picture): a turn of a crop needs no copy of its own.
bool TurnPicture(AVFrame* ADst, const AVFrame* ASource, const TOrientation& AOrientation);

// A picture size summed from frame size and bands in 64 bits: true when both sides fit the
// 32-bit fields of FFmpeg's pictures. A size that does not is refused before anything is
// allocated for it, with "Picture size %dx%d is invalid" and the sizes as summed.
bool FitsPictureFields(int64_t AWidth, int64_t AHeight);
[[noreturn]] void RaiseInvalidSize(int64_t AWidth, int64_t AHeight);

}  // namespace picture
