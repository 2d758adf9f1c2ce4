#pragma once
// FFmpeg's API with the holders of platform/media/FFmpegFwd.h: for the sources that call FFmpeg.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/media/FFmpegFwd.h"
