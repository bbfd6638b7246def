#include "engine/job/Picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/AVUtilHlpr.h"
#include "engine/FFmpegHlpr.h"

namespace picture {

namespace {

// Formats whose planes are plain bytes that the engine may address itself.
const AVPixFmtDescriptor* AddressableFormat(int AFormat)
{
    const AVPixFmtDescriptor* desc = AVUtilHlpr::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(AFormat));
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)))
        return nullptr;
    return desc;
}

int PlaneCount(const AVPixFmtDescriptor* ADesc)
{
    int planes = 0;
    for (int c = 0; c < ADesc->nb_components; ++c)
        planes = std::max(planes, ADesc->comp[c].plane + 1);
    return planes;
}

bool IsChromaPlane(int APlane) { return APlane == 1 || APlane == 2; }

bool IsPalettePlane(const AVPixFmtDescriptor* ADesc, int APlane)
{
    return (ADesc->flags & AV_PIX_FMT_FLAG_PAL) && APlane == 1;
}

// The bytes that the first AColumns columns of a row take in APlane (whole chroma samples).
int ColumnBytes(AVPixelFormat AFormat, int AColumns, int APlane)
{
    return AColumns > 0 ? PlaneSize(AFormat, AColumns, 1, APlane).Bytes : 0;
}

// The rows of APlane that the first ARows rows of the picture take.
int PlaneRows(const AVPixFmtDescriptor* ADesc, int ARows, int APlane)
{
    return IsChromaPlane(APlane) ? ARows >> ADesc->log2_chroma_h : ARows;
}

// Moves the plane pointers of a picture in AFormat ATop rows down and ALeft columns in.
void OffsetPlanes(AVPixelFormat AFormat, const AVPixFmtDescriptor* ADesc, uint8_t* AData[4], const int ALinesize[4],
                  int ATop, int ALeft)
{
    const int planes = PlaneCount(ADesc);
    for (int p = 0; p < planes; ++p)
        if (!IsPalettePlane(ADesc, p))
            AData[p] += static_cast<ptrdiff_t>(PlaneRows(ADesc, ATop, p)) * ALinesize[p] + ColumnBytes(AFormat, ALeft, p);
}

// Both bands and the size between them fall on whole chroma samples.
bool OnChromaSamples(const AVPixFmtDescriptor* ADesc, int AWidth, int AHeight, const TBands& ABands)
{
    const int hmask = (1 << ADesc->log2_chroma_w) - 1, vmask = (1 << ADesc->log2_chroma_h) - 1;
    return !((ABands.Top | (AHeight - ABands.Bottom)) & vmask) && !((ABands.Left | (AWidth - ABands.Right)) & hmask);
}

bool IsAlphaComponent(const AVPixFmtDescriptor* ADesc, int AComponent)
{
    return (ADesc->flags & AV_PIX_FMT_FLAG_ALPHA) && ADesc->nb_components >= 2 &&
           AComponent == ADesc->nb_components - 1;
}

void FillRows(uint8_t* ARow, int ALinesize, int ARows, const uint8_t* AColour, int ABytes)
{
    if (ABytes <= 0)
        return;
    for (int y = 0; y < ARows; ++y, ARow += ALinesize)
        std::memcpy(ARow, AColour, static_cast<size_t>(ABytes));
}

void CopyRows(uint8_t* ADst, int ADstLinesize, const uint8_t* ASrc, int ASrcLinesize, int ABytes, int ARows)
{
    if (ABytes <= 0)
        return;
    for (int y = 0; y < ARows; ++y, ADst += ADstLinesize, ASrc += ASrcLinesize)
        std::memcpy(ADst, ASrc, static_cast<size_t>(ABytes));
}

// Copies the first AWidth x AHeight of ASource into the planes AData, AFormat both.
bool CopyPlanes(uint8_t* const AData[4], const int ALinesize[4], const AVFrame* ASource, int AWidth, int AHeight)
{
    const auto fmt = static_cast<AVPixelFormat>(ASource->format);
    const AVPixFmtDescriptor* desc = AddressableFormat(fmt);
    if (!desc)
        return false;
    const int planes = PlaneCount(desc);
    for (int p = 0; p < planes; ++p)
        if (!ASource->data[p] || !AData[p])
            return false;
    for (int p = 0; p < planes; ++p) {
        if (IsPalettePlane(desc, p)) {
            std::memcpy(AData[1], ASource->data[1], AVPALETTE_SIZE);
            continue;
        }
        const TPlaneSize size = PlaneSize(fmt, AWidth, AHeight, p);
        CopyRows(AData[p], ALinesize[p], ASource->data[p], ASource->linesize[p], size.Bytes, size.Rows);
    }
    return true;
}

// ---- the pad colour ----

// A value of 8 bits at ADepth bits, as a picture of that depth shows the same level.
uint16_t AtDepth(double AValue, int ADepth)
{
    const double top = static_cast<double>((1 << ADepth) - 1);
    return static_cast<uint16_t>(std::clamp(std::floor(AValue * top / 255.0 + 0.5), 0.0, top));
}

// The pad colour in every component of ADesc. The option makes its Y, U, V from red, green and
// blue by the full-range conversion: RGB formats get the red, green and blue back by its
// inverse; YUV and grey take them as they are, at their own depth.
void ComponentColour(const AVPixFmtDescriptor* ADesc, const int AColor[3], uint16_t AValues[4])
{
    double levels[3] = {static_cast<double>(AColor[0]), static_cast<double>(AColor[1]), static_cast<double>(AColor[2])};
    if (ADesc->flags & AV_PIX_FMT_FLAG_RGB) {
        const double y = levels[0], u = levels[1] - 128.0, v = levels[2] - 128.0;
        levels[0] = y + 1.402 * v;
        levels[1] = y - 0.344136 * u - 0.714136 * v;
        levels[2] = y + 1.772 * u;
    }
    for (int c = 0; c < ADesc->nb_components; ++c) {
        const int depth = ADesc->comp[c].depth;
        AValues[c] = IsAlphaComponent(ADesc, c) ? static_cast<uint16_t>((1 << depth) - 1) : AtDepth(levels[std::min(c, 2)], depth);
    }
}

// Formats whose components the pad colour can be given in.
bool HoldsPadColour(const AVPixFmtDescriptor* ADesc)
{
    constexpr uint64_t NoColour = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT;
    if ((ADesc->flags & NoColour) || ADesc == AVUtilHlpr::av_pix_fmt_desc_get(AV_PIX_FMT_XYZ12LE) ||
        ADesc == AVUtilHlpr::av_pix_fmt_desc_get(AV_PIX_FMT_XYZ12BE))
        return false;
    for (int c = 0; c < ADesc->nb_components; ++c)
        if (ADesc->comp[c].depth > 16)
            return false;
    return ADesc->nb_components > 0;
}

// One row of the pad colour across a AWidth picture in AFormat, one buffer per plane.
struct TColourRows {
    std::vector<uint8_t> Plane[4];
};

TColourRows ColourRows(AVPixelFormat AFormat, const AVPixFmtDescriptor* ADesc, int AWidth, const int AColor[3])
{
    TColourRows rows;
    uint8_t* data[4] = {};
    int linesize[4] = {};
    const int planes = PlaneCount(ADesc);
    for (int p = 0; p < planes; ++p) {
        // Room for the widest sample FFmpeg reads or writes at the row's end.
        rows.Plane[p].assign(static_cast<size_t>(PlaneSize(AFormat, AWidth, 1, p).Bytes) + 8, 0);
        data[p] = rows.Plane[p].data();
        linesize[p] = static_cast<int>(rows.Plane[p].size());
    }
    uint16_t values[4] = {};
    ComponentColour(ADesc, AColor, values);
    std::vector<uint16_t> run(static_cast<size_t>(AWidth));
    for (int c = 0; c < ADesc->nb_components; ++c) {
        const bool chroma = c == 1 || c == 2;
        const int width = chroma ? AV_CEIL_RSHIFT(AWidth, ADesc->log2_chroma_w) : AWidth;
        std::fill_n(run.begin(), width, values[c]);
        AVUtilHlpr::av_write_image_line2(run.data(), data, linesize, ADesc, 0, 0, c, width, sizeof(uint16_t));
    }
    return rows;
}

// ---- the deinterlacer ----

// How the deinterlacer reads the samples of one plane: bytes, or 16-bit words in either byte
// order holding Depth bits above Shift.
struct TSampleLayout {
    int Bytes = 0;
    bool BigEndian = false;
    int Shift = 0;
    int Depth = 0;
};

bool PlaneSamples(const AVPixFmtDescriptor* ADesc, int APlane, TSampleLayout& ALayout)
{
    bool any = false;
    for (int c = 0; c < ADesc->nb_components; ++c) {
        const AVComponentDescriptor& comp = ADesc->comp[c];
        if (comp.plane != APlane)
            continue;
        TSampleLayout layout;
        if (comp.depth == 8 && comp.shift == 0)
            layout.Bytes = 1;
        else if (comp.depth > 8 && comp.depth + comp.shift <= 16 && comp.step % 2 == 0 && comp.offset % 2 == 0)
            layout.Bytes = 2;
        else
            return false;
        layout.BigEndian = layout.Bytes == 2 && (ADesc->flags & AV_PIX_FMT_FLAG_BE);
        layout.Shift = comp.shift;
        layout.Depth = comp.depth;
        if (any && (layout.Bytes != ALayout.Bytes || layout.Shift != ALayout.Shift || layout.Depth != ALayout.Depth))
            return false;
        ALayout = layout;
        any = true;
    }
    return any;
}

// Formats every plane of which the deinterlacer reads: not a palette (indices), a colour mosaic
// (rows of two colours) or floating point.
bool CanDeinterlace(const AVPixFmtDescriptor* ADesc, TSampleLayout ALayouts[4])
{
    if (!ADesc || (ADesc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT)))
        return false;
    const int planes = PlaneCount(ADesc);
    for (int p = 0; p < planes; ++p)
        if (!PlaneSamples(ADesc, p, ALayouts[p]))
            return false;
    return planes > 0;
}

struct TByteSample {
    static int Get(const uint8_t* ARow, int AIndex) { return ARow[AIndex]; }
    static void Put(uint8_t* ARow, int AIndex, int AValue) { ARow[AIndex] = static_cast<uint8_t>(AValue); }
};

template <bool BigEndian>
struct TWordSample {
    static int Get(const uint8_t* ARow, int AIndex)
    {
        const uint8_t* b = ARow + 2 * AIndex;
        return BigEndian ? (b[0] << 8) | b[1] : b[0] | (b[1] << 8);
    }
    static void Put(uint8_t* ARow, int AIndex, int AValue)
    {
        uint8_t* b = ARow + 2 * AIndex;
        b[BigEndian ? 0 : 1] = static_cast<uint8_t>(AValue >> 8);
        b[BigEndian ? 1 : 0] = static_cast<uint8_t>(AValue);
    }
};

int FilteredSample(int AFarUp, int AUp, int ACentre, int ADown, int AFarDown, int AMax)
{
    const int sum = -AFarUp + 4 * AUp + 2 * ACentre + 4 * ADown - AFarDown;
    return std::clamp((sum + 4) >> 3, 0, AMax);
}

template <class TSample>
void DeinterlacePlane(uint8_t* ADst, int ADstLinesize, const uint8_t* ASrc, int ASrcLinesize, int ABytes, int ARows,
                      const TSampleLayout& ALayout)
{
    auto row = [&](int y) { return ASrc + static_cast<ptrdiff_t>(std::clamp(y, 0, ARows - 1)) * ASrcLinesize; };
    const int samples = ABytes / ALayout.Bytes, max = (1 << ALayout.Depth) - 1, shift = ALayout.Shift;
    for (int y = 0; y < ARows; ++y) {
        uint8_t* out = ADst + static_cast<ptrdiff_t>(y) * ADstLinesize;
        if ((y & 1) == 0) {
            std::memcpy(out, row(y), static_cast<size_t>(ABytes));
            continue;
        }
        const uint8_t *m2 = row(y - 2), *m1 = row(y - 1), *c = row(y), *p1 = row(y + 1), *p2 = row(y + 2);
        auto at = [&](const uint8_t* ARow, int x) { return (TSample::Get(ARow, x) >> shift) & max; };
        for (int x = 0; x < samples; ++x)
            TSample::Put(out, x, FilteredSample(at(m2, x), at(m1, x), at(c, x), at(p1, x), at(p2, x), max) << shift);
    }
}

// ---- turns ----

// One element of N bytes; copied with memcpy, so the planes need no alignment.
template <int N>
void CopyElement(uint8_t* ADst, const uint8_t* ASrc)
{
    std::memcpy(ADst, ASrc, N);
}

// Writes AWidth x AHeight elements into ADst, element (X, Y) read at ASource + X * AStepX +
// Y * AStepY, one at a time: the right and bottom edges that no whole block covers, and the
// element sizes that have no block of their own.
template <int N>
void TurnElements(uint8_t* ADst, ptrdiff_t ADstLinesize, int AX0, int AY0, int AX1, int AY1, const uint8_t* ASource,
                  ptrdiff_t AStepX, ptrdiff_t AStepY)
{
    for (int y = AY0; y < AY1; ++y) {
        uint8_t* out = ADst + y * ADstLinesize + static_cast<ptrdiff_t>(AX0) * N;
        const uint8_t* in = ASource + y * AStepY + AX0 * AStepX;
        for (int x = AX0; x < AX1; ++x, out += N, in += AStepX)
            CopyElement<N>(out, in);
    }
}

// TQuarterBlock<N>: a square block of B x B elements of N bytes turned a quarter, element J of
// source row I becoming element I of row J. Source row I (B elements in a row) starts at
// ASource + I * ASourceStep, row J of the result at ADst + J * ADstStep.
#if defined(__SSE2__)
inline __m128i Load(const uint8_t* AAt) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(AAt)); }
inline void Store(uint8_t* AAt, __m128i AValue) { _mm_storeu_si128(reinterpret_cast<__m128i*>(AAt), AValue); }

// The low or high halves of two registers interleaved in units of Bits.
template <int Bits>
__m128i Interleaved(__m128i ALow, __m128i AHigh, bool AUpper)
{
    if constexpr (Bits == 8)
        return AUpper ? _mm_unpackhi_epi8(ALow, AHigh) : _mm_unpacklo_epi8(ALow, AHigh);
    else if constexpr (Bits == 16)
        return AUpper ? _mm_unpackhi_epi16(ALow, AHigh) : _mm_unpacklo_epi16(ALow, AHigh);
    else if constexpr (Bits == 32)
        return AUpper ? _mm_unpackhi_epi32(ALow, AHigh) : _mm_unpacklo_epi32(ALow, AHigh);
    else
        return AUpper ? _mm_unpackhi_epi64(ALow, AHigh) : _mm_unpacklo_epi64(ALow, AHigh);
}

// 0 .. ACount - 1 with their bits in reverse order (ACount a power of two).
template <int Count>
constexpr std::array<int, Count> BitReversedOrder()
{
    std::array<int, Count> order{};
    for (int i = 0; i < Count; ++i)
        for (int bit = 1, rest = i; bit < Count; bit <<= 1, rest >>= 1)
            order[i] = (order[i] << 1) | (rest & 1);
    return order;
}

// A block of one register's width, B = 16 / N elements a side, turned in registers: each step
// interleaves register I with register I + B/2 in units twice as wide as the step before, from
// one element up to 64 bits. With the rows loaded in bit-reversed order, register J then holds
// element J of every row, in order.
template <int N>
struct TQuarterBlock {
    static constexpr int B = 16 / N;

    // The steps from units of Bits on, on the registers in AIn; then the rows are stored.
    template <int Bits>
    static void Steps(__m128i* AIn, __m128i* ASpare, uint8_t* ADst, ptrdiff_t ADstStep)
    {
        if constexpr (Bits > 64) {
#pragma GCC unroll 16
            for (int j = 0; j < B; ++j)
                Store(ADst + j * ADstStep, AIn[j]);
        } else {
#pragma GCC unroll 16
            for (int i = 0; i < B / 2; ++i) {
                ASpare[2 * i] = Interleaved<Bits>(AIn[i], AIn[i + B / 2], false);
                ASpare[2 * i + 1] = Interleaved<Bits>(AIn[i], AIn[i + B / 2], true);
            }
            Steps<2 * Bits>(ASpare, AIn, ADst, ADstStep);
        }
    }

    static constexpr std::array<int, B> LoadOrder = BitReversedOrder<B>();

    static void Turn(const uint8_t* ASource, ptrdiff_t ASourceStep, uint8_t* ADst, ptrdiff_t ADstStep)
    {
        __m128i registers[B], spare[B];
#pragma GCC unroll 16
        for (int i = 0; i < B; ++i)
            registers[i] = Load(ASource + LoadOrder[i] * ASourceStep);
        Steps<8 * N>(registers, spare, ADst, ADstStep);
    }
};

// Elements of 3 and 6 bytes (packed RGB, 16-bit RGB) fit no register evenly: one at a time.
template <>
struct TQuarterBlock<3> {
    static constexpr int B = 1;
    static void Turn(const uint8_t* ASource, ptrdiff_t, uint8_t* ADst, ptrdiff_t) { CopyElement<3>(ADst, ASource); }
};
template <>
struct TQuarterBlock<6> {
    static constexpr int B = 1;
    static void Turn(const uint8_t* ASource, ptrdiff_t, uint8_t* ADst, ptrdiff_t) { CopyElement<6>(ADst, ASource); }
};
#else
// Without vector registers: one element at a time.
template <int N>
struct TQuarterBlock {
    static constexpr int B = 1;
    static void Turn(const uint8_t* ASource, ptrdiff_t, uint8_t* ADst, ptrdiff_t) { CopyElement<N>(ADst, ASource); }
};
#endif

// Asks for the source of the next tile, elements AFirst to ALast - 1 along ARows source rows,
// while this one is turned: more rows at once than the processor follows of its own accord.
template <int N>
void PrefetchTile(const uint8_t* ASource, ptrdiff_t AStepX, ptrdiff_t AStepY, int AFirst, int ALast, int ARows)
{
#if defined(__SSE2__)
    const uint8_t* low = ASource + (AStepY > 0 ? AFirst : ALast - 1) * AStepY;
    const int bytes = (ALast - AFirst) * N;
    for (int r = 0; r < ARows; ++r, low += AStepX)
        for (int b = 0; b < bytes; b += 64)
            _mm_prefetch(reinterpret_cast<const char*>(low + b), _MM_HINT_T0);
#endif
}

// A quarter turn of a plane: dst (X, Y) = source + X * AStepX + Y * AStepY, where AStepX steps
// over source rows and AStepY = +-N along them. Block by block, in tiles of 64 x 64 elements so
// that the source lines a tile reads stay in the cache while its blocks walk along them; the
// tiles go along 64 source rows at a time, which the processor then reads ahead of the turn.
template <int N>
void QuarterTurnPlane(uint8_t* ADst, ptrdiff_t ADstLinesize, int AWidth, int AHeight, const uint8_t* ASource,
                      ptrdiff_t AStepX, ptrdiff_t AStepY)
{
    using TBlock = TQuarterBlock<N>;
    constexpr int B = TBlock::B, Tile = std::max(64, B);
    // Along the source rows from low addresses up: displayed rows in order when AStepY > 0, else
    // the block's last displayed row first.
    const bool ascending = AStepY > 0;
    const int fullWidth = AWidth - AWidth % B, fullHeight = AHeight - AHeight % B;
    // Displayed row J of a block: row J after its first when ascending, else row J before its last.
    const ptrdiff_t outStep = ascending ? ADstLinesize : -ADstLinesize;
    for (int tx = 0; tx < fullWidth; tx += Tile) {
        const int xEnd = std::min(fullWidth, tx + Tile);
        for (int ty = 0; ty < fullHeight; ty += Tile) {
            const int yEnd = std::min(fullHeight, ty + Tile);
            if (yEnd < fullHeight)
                PrefetchTile<N>(ASource + tx * AStepX, AStepX, AStepY, yEnd, std::min(fullHeight, yEnd + Tile), xEnd - tx);
            for (int by = ty; by < yEnd; by += B) {
                const int lowRow = ascending ? by : by + B - 1;
                const uint8_t* in = ASource + tx * AStepX + lowRow * AStepY;
                uint8_t* out = ADst + lowRow * ADstLinesize + static_cast<ptrdiff_t>(tx) * N;
                for (int bx = tx; bx < xEnd; bx += B, in += B * AStepX, out += B * N)
                    TBlock::Turn(in, AStepX, out, outStep);
            }
        }
    }
    TurnElements<N>(ADst, ADstLinesize, fullWidth, 0, AWidth, AHeight, ASource, AStepX, AStepY);
    TurnElements<N>(ADst, ADstLinesize, 0, fullHeight, fullWidth, AHeight, ASource, AStepX, AStepY);
}

#if defined(__SSE2__)
// 16 bytes in reverse order of their N-byte elements.
template <int N>
__m128i Reversed(__m128i AValue)
{
    __m128i v = _mm_shuffle_epi32(AValue, _MM_SHUFFLE(0, 1, 2, 3));
    if constexpr (N <= 2) {
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    }
    if constexpr (N == 1)
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return v;
}
#endif

// AWidth elements of N bytes from ASource backwards: ADst[X] = ASource[-X].
template <int N>
void ReversedRow(uint8_t* ADst, const uint8_t* ASource, int AWidth)
{
    int x = 0;
#if defined(__SSE2__)
    if constexpr (N == 1 || N == 2 || N == 4) {
        constexpr int PerRegister = 16 / N;
        for (; x + PerRegister <= AWidth; x += PerRegister)
            Store(ADst + x * N, Reversed<N>(Load(ASource - (x + PerRegister - 1) * N)));
    }
#endif
    for (; x < AWidth; ++x)
        CopyElement<N>(ADst + x * N, ASource - x * N);
}

// A turn that keeps rows rows (a half turn, a flip): dst (X, Y) = source + X * AStepX + Y * AStepY
// with AStepX = +-N, each row a copy of a source row, forwards or backwards.
template <int N>
void StraightTurnPlane(uint8_t* ADst, ptrdiff_t ADstLinesize, int AWidth, int AHeight, const uint8_t* ASource,
                       ptrdiff_t AStepX, ptrdiff_t AStepY)
{
    for (int y = 0; y < AHeight; ++y) {
        uint8_t* out = ADst + y * ADstLinesize;
        const uint8_t* in = ASource + y * AStepY;
        if (AStepX > 0)
            std::memcpy(out, in, static_cast<size_t>(AWidth) * N);
        else
            ReversedRow<N>(out, in, AWidth);
    }
}

template <int N>
void TurnPlane(uint8_t* ADst, ptrdiff_t ADstLinesize, int AWidth, int AHeight, const uint8_t* ASource, ptrdiff_t AStepX,
               ptrdiff_t AStepY)
{
    if (AStepX == N || AStepX == -N)
        StraightTurnPlane<N>(ADst, ADstLinesize, AWidth, AHeight, ASource, AStepX, AStepY);
    else
        QuarterTurnPlane<N>(ADst, ADstLinesize, AWidth, AHeight, ASource, AStepX, AStepY);
}

using TTurnPlane = void (*)(uint8_t*, ptrdiff_t, int, int, const uint8_t*, ptrdiff_t, ptrdiff_t);

TTurnPlane PlaneTurner(int AElementBytes)
{
    switch (AElementBytes) {
    case 1: return TurnPlane<1>;
    case 2: return TurnPlane<2>;
    case 3: return TurnPlane<3>;
    case 4: return TurnPlane<4>;
    case 6: return TurnPlane<6>;
    case 8: return TurnPlane<8>;
    default: return nullptr;
    }
}

// The bytes of one element of APlane when every component stored there takes the same step (one
// pixel of packed RGB, a U/V pair of NV12, one sample of a planar format); 0 when they differ or
// the step is not one the turn copies.
int ElementBytes(const AVPixFmtDescriptor* ADesc, int APlane)
{
    int step = 0;
    for (int c = 0; c < ADesc->nb_components; ++c) {
        if (ADesc->comp[c].plane != APlane)
            continue;
        if (step != 0 && ADesc->comp[c].step != step)
            return 0;
        step = ADesc->comp[c].step;
    }
    return PlaneTurner(step) ? step : 0;
}

// Formats whose planes the turn may move element by element: every plane of uniform elements,
// and no Bayer mosaic, whose colour pattern a turn would scramble.
bool CanTurn(const AVPixFmtDescriptor* ADesc)
{
    if (!ADesc || (ADesc->flags & AV_PIX_FMT_FLAG_BAYER))
        return false;
    const int planes = PlaneCount(ADesc);
    for (int p = 0; p < planes; ++p)
        if (ElementBytes(ADesc, p) == 0)
            return false;
    return planes > 0;
}

// Planar formats whose chroma is halved in one direction only, paired with the format that holds
// the same planes a quarter turn later (halved in the other direction).
constexpr AVPixelFormat QuarterTurnFormats[][2] = {
    {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV440P},         {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ440P},
    {AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV440P10LE}, {AV_PIX_FMT_YUV422P10BE, AV_PIX_FMT_YUV440P10BE},
    {AV_PIX_FMT_YUV422P12LE, AV_PIX_FMT_YUV440P12LE}, {AV_PIX_FMT_YUV422P12BE, AV_PIX_FMT_YUV440P12BE},
};

// -1, 0 or 1 for one entry of a display matrix: entries within 1/64 of the largest count as 0.
int MatrixSign(int64_t AValue, int64_t ALargest)
{
    if (std::abs(AValue) * 64 <= ALargest)
        return 0;
    return AValue > 0 ? 1 : -1;
}

}  // namespace

TPlaneSize PlaneSize(AVPixelFormat AFormat, int AWidth, int AHeight, int APlane)
{
    const AVPixFmtDescriptor* desc = AddressableFormat(AFormat);
    if (!desc || APlane < 0 || APlane >= PlaneCount(desc) || AWidth <= 0 || AHeight <= 0)
        return {};
    if ((desc->flags & AV_PIX_FMT_FLAG_PAL) && APlane == 1)
        return {};
    int linesizes[4] = {};
    if (AVUtilHlpr::av_image_fill_linesizes(linesizes, AFormat, AWidth) < 0)
        return {};
    const int rows = IsChromaPlane(APlane) ? AV_CEIL_RSHIFT(AHeight, desc->log2_chroma_h) : AHeight;
    return {linesizes[APlane], rows};
}

bool CropPicture(AVFrame* APicture, int ATop, int ALeft, int ABottom, int ARight)
{
    const auto fmt = static_cast<AVPixelFormat>(APicture->format);
    const AVPixFmtDescriptor* desc = AddressableFormat(fmt);
    if (!desc || ATop < 0 || ALeft < 0 || ABottom < 0 || ARight < 0)
        return false;
    // In 64 bits: two bands near the 32-bit limit must not add up to a small number.
    if (int64_t{ATop} + ABottom >= APicture->height || int64_t{ALeft} + ARight >= APicture->width)
        return false;
    const int hmask = (1 << desc->log2_chroma_w) - 1, vmask = (1 << desc->log2_chroma_h) - 1;
    if ((ATop & vmask) || (ALeft & hmask))
        return false;
    const int planes = PlaneCount(desc);
    for (int p = 0; p < planes; ++p)
        if (!APicture->data[p])
            return false;
    OffsetPlanes(fmt, desc, APicture->data, APicture->linesize, ATop, ALeft);
    APicture->width -= ALeft + ARight;
    APicture->height -= ATop + ABottom;
    return true;
}

bool CanPad(AVPixelFormat AFormat, int AWidth, int AHeight, const TBands& ABands)
{
    const AVPixFmtDescriptor* desc = AddressableFormat(AFormat);
    if (!desc || !HoldsPadColour(desc) || ABands.Top < 0 || ABands.Bottom < 0 || ABands.Left < 0 || ABands.Right < 0)
        return false;
    if (int64_t{AWidth} - ABands.Left - ABands.Right <= 0 || int64_t{AHeight} - ABands.Top - ABands.Bottom <= 0)
        return false;
    return OnChromaSamples(desc, AWidth, AHeight, ABands);
}

bool PadPicture(AVFrame* ADst, const AVFrame* ASource, int ATop, int ABottom, int ALeft, int ARight,
                const int AColor[3])
{
    const auto fmt = static_cast<AVPixelFormat>(ADst->format);
    const TBands bands{ATop, ALeft, ABottom, ARight};
    if (!CanPad(fmt, ADst->width, ADst->height, bands))
        return false;
    const AVPixFmtDescriptor* desc = AddressableFormat(fmt);
    const int innerWidth = ADst->width - ALeft - ARight, innerHeight = ADst->height - ATop - ABottom;
    if (ASource && (ASource->format != ADst->format || ASource->width < innerWidth || ASource->height < innerHeight))
        return false;
    const int planes = PlaneCount(desc);
    for (int p = 0; p < planes; ++p)
        if (!ADst->data[p])
            return false;
    if (ASource) {
        uint8_t* inner[4] = {ADst->data[0], ADst->data[1], ADst->data[2], ADst->data[3]};
        OffsetPlanes(fmt, desc, inner, ADst->linesize, ATop, ALeft);
        if (!CopyPlanes(inner, ADst->linesize, ASource, innerWidth, innerHeight))
            return false;
    }
    const TColourRows colour = ColourRows(fmt, desc, ADst->width, AColor);
    for (int p = 0; p < planes; ++p) {
        const TPlaneSize size = PlaneSize(fmt, ADst->width, ADst->height, p);
        const int top = PlaneRows(desc, ATop, p), innerRows = PlaneRows(desc, ATop + innerHeight, p) - top;
        const int left = ColumnBytes(fmt, ALeft, p), innerEnd = ColumnBytes(fmt, ALeft + innerWidth, p);
        const uint8_t* row = colour.Plane[p].data();
        uint8_t* base = ADst->data[p];
        const int ls = ADst->linesize[p];
        uint8_t* inside = base + static_cast<ptrdiff_t>(top) * ls;
        FillRows(base, ls, top, row, size.Bytes);
        FillRows(inside, ls, innerRows, row, left);
        FillRows(inside + innerEnd, ls, innerRows, row + innerEnd, size.Bytes - innerEnd);
        FillRows(inside + static_cast<ptrdiff_t>(innerRows) * ls, ls, size.Rows - top - innerRows, row, size.Bytes);
    }
    return true;
}

bool DeinterlacePicture(AVFrame* ADst, const AVFrame* ASource)
{
    const auto fmt = static_cast<AVPixelFormat>(ASource->format);
    const AVPixFmtDescriptor* desc = AddressableFormat(fmt);
    TSampleLayout layouts[4];
    if (!CanDeinterlace(desc, layouts) || ADst->format != ASource->format || ADst->width != ASource->width ||
        ADst->height != ASource->height)
        return false;
    const int planes = PlaneCount(desc);
    for (int p = 0; p < planes; ++p) {
        const TPlaneSize size = PlaneSize(fmt, ASource->width, ASource->height, p);
        if (!ASource->data[p] || !ADst->data[p] || size.Rows <= 0)
            return false;
    }
    for (int p = 0; p < planes; ++p) {
        const TPlaneSize size = PlaneSize(fmt, ASource->width, ASource->height, p);
        const TSampleLayout& l = layouts[p];
        const auto plane = l.Bytes == 1 ? DeinterlacePlane<TByteSample>
                           : l.BigEndian ? DeinterlacePlane<TWordSample<true>>
                                         : DeinterlacePlane<TWordSample<false>>;
        plane(ADst->data[p], ADst->linesize[p], ASource->data[p], ASource->linesize[p], size.Bytes, size.Rows, l);
    }
    return true;
}

bool CopyPicture(AVFrame* ADst, const AVFrame* ASource)
{
    if (ADst->format != ASource->format)
        return false;
    return CopyPlanes(ADst->data, ADst->linesize, ASource, std::min(ADst->width, ASource->width),
                      std::min(ADst->height, ASource->height));
}

bool OrientationOfMatrix(const int32_t AMatrix[9], TOrientation& AOrientation)
{
    const int64_t a = AMatrix[0], b = AMatrix[1], c = AMatrix[3], d = AMatrix[4];
    const int64_t largest = std::max({std::abs(a), std::abs(b), std::abs(c), std::abs(d)});
    // u and v (2.30) must be 0 and w positive: no perspective.
    constexpr int64_t one30 = int64_t{1} << 30;
    if (largest == 0 || std::abs(int64_t{AMatrix[2]}) * 1000 > one30 || std::abs(int64_t{AMatrix[5]}) * 1000 > one30 ||
        AMatrix[8] <= 0)
        return false;
    const int sa = MatrixSign(a, largest), sb = MatrixSign(b, largest);
    const int sc = MatrixSign(c, largest), sd = MatrixSign(d, largest);
    const bool straight = sa != 0 && sd != 0 && sb == 0 && sc == 0;
    const bool crossed = sb != 0 && sc != 0 && sa == 0 && sd == 0;
    if (!straight && !crossed)
        return false;
    // Both sides scaled alike: a turn, not a stretch.
    const int64_t first = straight ? std::abs(a) : std::abs(b), second = straight ? std::abs(d) : std::abs(c);
    if (std::abs(first - second) * 64 > largest)
        return false;
    // The matrix maps coded (p, q) to displayed (a p + c q, b p + d q); being a signed permutation
    // its inverse is its transpose.
    AOrientation = TOrientation{sa, sb, sc, sd};
    return true;
}

const int32_t* StreamDisplayMatrix(const AVStream* AStream)
{
    if (!AStream)
        return nullptr;
    for (int i = 0; i < AStream->nb_side_data; ++i) {
        const AVPacketSideData& sd = AStream->side_data[i];
        if (sd.type == AV_PKT_DATA_DISPLAYMATRIX && sd.size >= 9 * sizeof(int32_t))
            return reinterpret_cast<const int32_t*>(sd.data);
    }
    return nullptr;
}

TOrientation StreamOrientation(const AVStream* AStream, bool* AKeepMatrix)
{
    TOrientation orientation;
    const int32_t* matrix = StreamDisplayMatrix(AStream);
    const bool turnable = !matrix || OrientationOfMatrix(matrix, orientation);
    if (AKeepMatrix)
        *AKeepMatrix = !turnable;
    return turnable ? orientation : TOrientation{};
}

void DisplayedSize(const TOrientation& AOrientation, int& AWidth, int& AHeight)
{
    if (AOrientation.QuarterTurn())
        std::swap(AWidth, AHeight);
}

TBands CodedBands(const TOrientation& AOrientation, const TBands& ABands)
{
    TBands coded;
    // A displayed direction follows the coded x or the coded y, forwards or backwards; its near
    // band falls on the coded side it starts from, its far band on the other.
    const auto place = [&](int AAlongX, int AAlongY, int ANear, int AFar) {
        if (AAlongX != 0) {
            (AAlongX > 0 ? coded.Left : coded.Right) = ANear;
            (AAlongX > 0 ? coded.Right : coded.Left) = AFar;
        } else {
            (AAlongY > 0 ? coded.Top : coded.Bottom) = ANear;
            (AAlongY > 0 ? coded.Bottom : coded.Top) = AFar;
        }
    };
    place(AOrientation.XFromX, AOrientation.YFromX, ABands.Left, ABands.Right);
    place(AOrientation.XFromY, AOrientation.YFromY, ABands.Top, ABands.Bottom);
    return coded;
}

AVRational DisplayedSampleAspect(const TOrientation& AOrientation, AVRational ASar)
{
    if (AOrientation.QuarterTurn() && ASar.num > 0 && ASar.den > 0)
        return AVRational{ASar.den, ASar.num};
    return ASar;
}

AVPixelFormat TurnedFormat(AVPixelFormat AFormat, const TOrientation& AOrientation)
{
    const AVPixFmtDescriptor* desc = AddressableFormat(AFormat);
    if (!CanTurn(desc))
        return AV_PIX_FMT_NONE;
    if (!AOrientation.QuarterTurn() || desc->log2_chroma_w == desc->log2_chroma_h)
        return AFormat;
    for (const auto& pair : QuarterTurnFormats) {
        if (pair[0] == AFormat)
            return pair[1];
        if (pair[1] == AFormat)
            return pair[0];
    }
    return AV_PIX_FMT_NONE;
}

AVPixelFormat WorkingFormat(AVPixelFormat AFormat)
{
    const AVPixFmtDescriptor* desc = AVUtilHlpr::av_pix_fmt_desc_get(AFormat);
    const bool alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    const bool deep = desc && desc->nb_components > 0 && desc->comp[0].depth > 8;
    if (desc && (desc->flags & AV_PIX_FMT_FLAG_RGB)) {
        if (deep)
            return alpha ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGB48;
        return alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    }
    if (deep)
        return alpha ? AV_PIX_FMT_YUVA444P16 : AV_PIX_FMT_YUV444P16;
    return alpha ? AV_PIX_FMT_YUVA444P : AV_PIX_FMT_YUV444P;
}

AVPixelFormat UprightFormat(AVPixelFormat AFormat, const TOrientation& AOrientation)
{
    if (AOrientation.Upright() || AFormat == AV_PIX_FMT_NONE)
        return AFormat;
    const AVPixelFormat turned = TurnedFormat(AFormat, AOrientation);
    return turned != AV_PIX_FMT_NONE ? turned : TurnedFormat(WorkingFormat(AFormat), AOrientation);
}

bool TurnPicture(AVFrame* ADst, const AVFrame* ASource, const TOrientation& AOrientation)
{
    const auto format = static_cast<AVPixelFormat>(ASource->format);
    const AVPixFmtDescriptor* desc = AddressableFormat(format);
    int width = ASource->width, height = ASource->height;
    DisplayedSize(AOrientation, width, height);
    if (!desc || TurnedFormat(format, AOrientation) != ADst->format || ADst->width != width || ADst->height != height)
        return false;
    const TOrientation& o = AOrientation;
    // Each plane's turn: the coded element that shows at the displayed (0, 0), the steps to its
    // neighbours, and the displayed plane's size in elements, checked against ADst's.
    struct TPlaneTurn {
        const uint8_t* Start;
        ptrdiff_t StepX, StepY;
        int Columns, Rows;
        TTurnPlane Turn;
    };
    TPlaneTurn turns[4] = {};
    const int planes = PlaneCount(desc);
    for (int p = 0; p < planes; ++p) {
        const int bytes = ElementBytes(desc, p);
        const TPlaneSize from = PlaneSize(format, ASource->width, ASource->height, p);
        const TPlaneSize to = PlaneSize(static_cast<AVPixelFormat>(ADst->format), width, height, p);
        if (!ASource->data[p] || !ADst->data[p] || bytes == 0 || from.Rows <= 0)
            return false;
        const int columns = from.Bytes / bytes, rows = from.Rows;
        TPlaneTurn& t = turns[p];
        t.Columns = o.QuarterTurn() ? rows : columns;
        t.Rows = o.QuarterTurn() ? columns : rows;
        if (to.Bytes / bytes != t.Columns || to.Rows != t.Rows)
            return false;
        const ptrdiff_t ls = ASource->linesize[p];
        const int firstColumn = o.XFromX < 0 || o.XFromY < 0 ? columns - 1 : 0;
        const int firstRow = o.YFromX < 0 || o.YFromY < 0 ? rows - 1 : 0;
        t.Start = ASource->data[p] + firstRow * ls + static_cast<ptrdiff_t>(firstColumn) * bytes;
        t.StepX = o.XFromX * bytes + o.YFromX * ls;
        t.StepY = o.XFromY * bytes + o.YFromY * ls;
        t.Turn = PlaneTurner(bytes);
    }
    if ((desc->flags & AV_PIX_FMT_FLAG_PAL) && (!ASource->data[1] || !ADst->data[1]))
        return false;
    for (int p = 0; p < planes; ++p) {
        const TPlaneTurn& t = turns[p];
        t.Turn(ADst->data[p], ADst->linesize[p], t.Columns, t.Rows, t.Start, t.StepX, t.StepY);
    }
    if (desc->flags & AV_PIX_FMT_FLAG_PAL)
        std::memcpy(ADst->data[1], ASource->data[1], AVPALETTE_SIZE);
    return true;
}

bool FitsPictureFields(int64_t AWidth, int64_t AHeight)
{
    return AWidth >= INT32_MIN && AWidth <= INT32_MAX && AHeight >= INT32_MIN && AHeight <= INT32_MAX;
}

void RaiseInvalidSize(int64_t AWidth, int64_t AHeight)
{
    throw FFMpegException("Picture size %dx%d is invalid", AWidth, AHeight);
}

}  // namespace picture
