#pragma once
// Pixel formats as the platform's four-character codes, their memory layout, and their FFmpeg
// equivalents where FFmpeg has one.
#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "platform/media/AudioStreamBasicDescription.h"

using OSType = uint32_t;

inline constexpr OSType kCVPixelFormatType_24RGB = 24;
inline constexpr OSType kCVPixelFormatType_24BGR = fourCC("24BG");
inline constexpr OSType kCVPixelFormatType_32ARGB = 32;
inline constexpr OSType kCVPixelFormatType_32BGRA = fourCC("BGRA");
inline constexpr OSType kCVPixelFormatType_32ABGR = fourCC("ABGR");
inline constexpr OSType kCVPixelFormatType_32RGBA = fourCC("RGBA");
inline constexpr OSType kCVPixelFormatType_64ARGB = fourCC("b64a");
inline constexpr OSType kCVPixelFormatType_30RGB = fourCC("r210");
inline constexpr OSType kCVPixelFormatType_422YpCbCr8 = fourCC("2vuy");
inline constexpr OSType kCVPixelFormatType_422YpCbCr8_yuvs = fourCC("yuvs");
inline constexpr OSType kCVPixelFormatType_422YpCbCr10 = fourCC("v210");
inline constexpr OSType kCVPixelFormatType_422YpCbCr16 = fourCC("v216");
inline constexpr OSType kCVPixelFormatType_4444AYpCbCr16 = fourCC("y416");
inline constexpr OSType kCVPixelFormatType_420YpCbCr8Planar = fourCC("y420");
inline constexpr OSType kCVPixelFormatType_420YpCbCr8PlanarFullRange = fourCC("f420");
inline constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = fourCC("420v");
inline constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarFullRange = fourCC("420f");
inline constexpr OSType kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange = fourCC("x420");
inline constexpr OSType kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange = fourCC("x422");
inline constexpr OSType kCVPixelFormatType_444YpCbCr10BiPlanarVideoRange = fourCC("x444");
inline constexpr OSType kCVPixelFormatType_420YpCbCr10BiPlanarFullRange = fourCC("xf20");
inline constexpr OSType kCVPixelFormatType_422YpCbCr10BiPlanarFullRange = fourCC("xf22");
inline constexpr OSType kCVPixelFormatType_444YpCbCr10BiPlanarFullRange = fourCC("xf44");
// Compressed in-memory format of the platform's decoders: known as a code, never allocated here.
inline constexpr OSType kCVPixelFormatType_Lossless_420YpCbCr10PackedBiPlanarVideoRange = fourCC("&xv0");
// Sentinels the system compares against; not formats.
inline constexpr OSType kPixelFormatSentinel_R12M = fourCC("R12M");
inline constexpr OSType kPixelFormatSentinel_Unknown = fourCC("????");

// Layout of one plane. A row is ceil(planeWidth / pixelsPerGroup) groups of bytesPerGroup bytes
// (before row alignment); planeWidth = ceil(width / 2^widthShift), likewise for the height.
struct PixelPlaneLayout {
    int bytesPerGroup = 0;
    int pixelsPerGroup = 1;
    int widthShift = 0;
    int heightShift = 0;
};

struct PixelFormatInfo {
    OSType code = 0;
    int planeCount = 0;
    PixelPlaneLayout planes[3];
    int bitsPerComponent = 8;
    int chromaShiftX = 0; // 4:2:2 and 4:2:0: 1
    int chromaShiftY = 0; // 4:2:0: 1
    bool isYCbCr = false;
    bool hasAlpha = false;
    bool fullRange = false; // meaningful for YCbCr; RGB is always full range
    // Minimum row alignment the format itself demands (v210: 128 bytes).
    int rowAlignment = 1;
    // Horizontal pixel granularity: the width of one packed group (2vuy 2, v210 6, else 1).
    int pixelGranularity = 1;
    AVPixelFormat avFormat = AV_PIX_FMT_NONE;
};

// Null for codes with no known memory layout.
const PixelFormatInfo* pixelFormatInfo(OSType format);
bool isPixelFormatSupported(OSType format);
AVPixelFormat avPixelFormatForPixelFormat(OSType format);
// The first code whose FFmpeg equivalent is `format` (YUVJ formats map to the full-range codes);
// 0 when there is none.
OSType pixelFormatForAVPixelFormat(AVPixelFormat format);
// Unaligned bytes for one row of `plane` of a picture `width` pixels wide; 0 for bad input.
size_t minimumBytesPerRow(OSType format, int plane, int width);
int planeWidth(OSType format, int plane, int width);
int planeHeight(OSType format, int plane, int height);
// "'2vuy'" for printable codes, the decimal value otherwise (32, 24).
QString pixelFormatString(OSType format);
