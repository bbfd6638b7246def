#include "engine/job/Picture.h"

#include <algorithm>
#include <cstring>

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

// The smallest step of the components stored in APlane: the bytes one luma column takes there
// (a packed 4:2:2 plane holds Y every 2 bytes and U/V every 4).
int ColumnStep(const AVPixFmtDescriptor* ADesc, int APlane)
{
    int step = 0;
    for (int c = 0; c < ADesc->nb_components; ++c)
        if (ADesc->comp[c].plane == APlane && (step == 0 || ADesc->comp[c].step < step))
            step = ADesc->comp[c].step;
    return step;
}

// Planar YUV (or grey) with one byte per sample: what the pad colour and the deinterlacer mean.
bool IsPlanar8Bit(const AVPixFmtDescriptor* ADesc)
{
    if (ADesc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_RGB))
        return false;
    for (int c = 0; c < ADesc->nb_components; ++c) {
        const AVComponentDescriptor& comp = ADesc->comp[c];
        if (comp.depth != 8 || comp.step != 1 || comp.offset != 0 || comp.shift != 0)
            return false;
        for (int o = 0; o < c; ++o)
            if (ADesc->comp[o].plane == comp.plane)
                return false;
    }
    return true;
}

bool IsAlphaPlane(const AVPixFmtDescriptor* ADesc, int APlane)
{
    return (ADesc->flags & AV_PIX_FMT_FLAG_ALPHA) && ADesc->nb_components >= 2 &&
           ADesc->comp[ADesc->nb_components - 1].plane == APlane;
}

void FillRows(uint8_t* ARow, int ALinesize, int ARows, int AOffset, int ABytes, uint8_t AValue)
{
    if (ABytes <= 0)
        return;
    for (int y = 0; y < ARows; ++y, ARow += ALinesize)
        std::memset(ARow + AOffset, AValue, static_cast<size_t>(ABytes));
}

void CopyRows(uint8_t* ADst, int ADstLinesize, const uint8_t* ASrc, int ASrcLinesize, int ABytes, int ARows)
{
    if (ABytes <= 0)
        return;
    for (int y = 0; y < ARows; ++y, ADst += ADstLinesize, ASrc += ASrcLinesize)
        std::memcpy(ADst, ASrc, static_cast<size_t>(ABytes));
}

uint8_t FilteredSample(int AFarUp, int AUp, int ACentre, int ADown, int AFarDown)
{
    const int sum = -AFarUp + 4 * AUp + 2 * ACentre + 4 * ADown - AFarDown;
    return static_cast<uint8_t>(std::clamp((sum + 4) >> 3, 0, 255));
}

void DeinterlacePlane(uint8_t* ADst, int ADstLinesize, const uint8_t* ASrc, int ASrcLinesize, int ABytes, int ARows)
{
    auto row = [&](int y) { return ASrc + static_cast<ptrdiff_t>(std::clamp(y, 0, ARows - 1)) * ASrcLinesize; };
    for (int y = 0; y < ARows; ++y) {
        uint8_t* out = ADst + static_cast<ptrdiff_t>(y) * ADstLinesize;
        if ((y & 1) == 0) {
            std::memcpy(out, row(y), static_cast<size_t>(ABytes));
            continue;
        }
        const uint8_t *m2 = row(y - 2), *m1 = row(y - 1), *c = row(y), *p1 = row(y + 1), *p2 = row(y + 2);
        for (int x = 0; x < ABytes; ++x)
            out[x] = FilteredSample(m2[x], m1[x], c[x], p1[x], p2[x]);
    }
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
    const AVPixFmtDescriptor* desc = AddressableFormat(APicture->format);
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
    for (int p = 0; p < planes; ++p) {
        if ((desc->flags & AV_PIX_FMT_FLAG_PAL) && p == 1)
            continue;
        const int top = IsChromaPlane(p) ? ATop >> desc->log2_chroma_h : ATop;
        const int left = IsChromaPlane(p) ? ALeft >> desc->log2_chroma_w : ALeft;
        APicture->data[p] += static_cast<ptrdiff_t>(top) * APicture->linesize[p] +
                             static_cast<ptrdiff_t>(left) * ColumnStep(desc, p);
    }
    APicture->width -= ALeft + ARight;
    APicture->height -= ATop + ABottom;
    return true;
}

bool PadPicture(AVFrame* ADst, const AVFrame* ASource, int ATop, int ABottom, int ALeft, int ARight,
                const int AColor[3])
{
    const AVPixFmtDescriptor* desc = AddressableFormat(ADst->format);
    if (!desc || !IsPlanar8Bit(desc) || ATop < 0 || ABottom < 0 || ALeft < 0 || ARight < 0)
        return false;
    const int64_t innerWidth = int64_t{ADst->width} - ALeft - ARight;
    const int64_t innerHeight = int64_t{ADst->height} - ATop - ABottom;
    if (innerWidth <= 0 || innerHeight <= 0)
        return false;
    if (ASource && (ASource->format != ADst->format || ASource->width < innerWidth || ASource->height < innerHeight))
        return false;
    const int planes = PlaneCount(desc);
    for (int p = 0; p < planes; ++p) {
        const bool chroma = IsChromaPlane(p);
        const int sw = chroma ? desc->log2_chroma_w : 0, sh = chroma ? desc->log2_chroma_h : 0;
        const TPlaneSize size = PlaneSize(static_cast<AVPixelFormat>(ADst->format), ADst->width, ADst->height, p);
        const int top = ATop >> sh, bottom = size.Rows - ((ADst->height - ABottom) >> sh);
        const int left = ALeft >> sw, right = size.Bytes - ((ADst->width - ARight) >> sw);
        const int innerRows = size.Rows - top - bottom, innerBytes = size.Bytes - left - right;
        const uint8_t colour = IsAlphaPlane(desc, p) ? 255 : static_cast<uint8_t>(std::clamp(AColor[std::min(p, 2)], 0, 255));
        uint8_t* base = ADst->data[p];
        const int ls = ADst->linesize[p];
        FillRows(base, ls, top, 0, size.Bytes, colour);
        FillRows(base + static_cast<ptrdiff_t>(top) * ls, ls, innerRows, 0, left, colour);
        FillRows(base + static_cast<ptrdiff_t>(top) * ls, ls, innerRows, size.Bytes - right, right, colour);
        FillRows(base + static_cast<ptrdiff_t>(top + innerRows) * ls, ls, bottom, 0, size.Bytes, colour);
        if (ASource)
            CopyRows(base + static_cast<ptrdiff_t>(top) * ls + left, ls, ASource->data[p], ASource->linesize[p],
                     innerBytes, innerRows);
    }
    return true;
}

bool DeinterlacePicture(AVFrame* ADst, const AVFrame* ASource)
{
    const AVPixFmtDescriptor* desc = AddressableFormat(ASource->format);
    if (!desc || !IsPlanar8Bit(desc) || ADst->format != ASource->format || ADst->width != ASource->width ||
        ADst->height != ASource->height)
        return false;
    const int planes = PlaneCount(desc);
    for (int p = 0; p < planes; ++p) {
        const TPlaneSize size = PlaneSize(static_cast<AVPixelFormat>(ASource->format), ASource->width, ASource->height, p);
        if (!ASource->data[p] || !ADst->data[p] || size.Rows <= 0)
            return false;
    }
    for (int p = 0; p < planes; ++p) {
        const TPlaneSize size = PlaneSize(static_cast<AVPixelFormat>(ASource->format), ASource->width, ASource->height, p);
        DeinterlacePlane(ADst->data[p], ADst->linesize[p], ASource->data[p], ASource->linesize[p], size.Bytes, size.Rows);
    }
    return true;
}

bool CopyPicture(AVFrame* ADst, const AVFrame* ASource)
{
    const AVPixFmtDescriptor* desc = AddressableFormat(ASource->format);
    if (!desc || ADst->format != ASource->format)
        return false;
    const auto fmt = static_cast<AVPixelFormat>(ASource->format);
    const int width = std::min(ADst->width, ASource->width), height = std::min(ADst->height, ASource->height);
    const int planes = PlaneCount(desc);
    for (int p = 0; p < planes; ++p) {
        if (!ASource->data[p] || !ADst->data[p])
            return false;
        if ((desc->flags & AV_PIX_FMT_FLAG_PAL) && p == 1) {
            std::memcpy(ADst->data[1], ASource->data[1], AVPALETTE_SIZE);
            continue;
        }
        const TPlaneSize size = PlaneSize(fmt, width, height, p);
        CopyRows(ADst->data[p], ADst->linesize[p], ASource->data[p], ASource->linesize[p], size.Bytes, size.Rows);
    }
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
