#pragma once
// Owning holders for every FFmpeg object the system keeps, and the one checked-call helper.
// Nothing outside this file frees an FFmpeg object by hand: hold it in one of these.
#include <QString>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/foundation/Error.h"

struct AVFrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct AVPacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct AVCodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
// A demuxer context opened with avformat_open_input.
struct AVFormatInputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// A muxer context from avformat_alloc_output_context2: closes the file it opened (unless the
// format needs none or the caller gave its own AVIOContext), then frees the context.
struct AVFormatOutputDeleter {
    void operator()(AVFormatContext* c) const;
};
// A custom-I/O context from avio_alloc_context: frees its (possibly reallocated) buffer too.
struct AVIOContextDeleter {
    void operator()(AVIOContext* c) const;
};
// A context from avio_open/avio_open2.
struct AVIOOpenedDeleter {
    void operator()(AVIOContext* c) const { avio_closep(&c); }
};
struct SwsContextDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrContextDeleter {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct AVBufferRefDeleter {
    void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
struct AVBufferPoolDeleter {
    void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};
struct AVDictionaryDeleter {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

using AVFramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;
using AVFormatInputPtr = std::unique_ptr<AVFormatContext, AVFormatInputDeleter>;
using AVFormatOutputPtr = std::unique_ptr<AVFormatContext, AVFormatOutputDeleter>;
using AVIOContextPtr = std::unique_ptr<AVIOContext, AVIOContextDeleter>;
using AVIOOpenedPtr = std::unique_ptr<AVIOContext, AVIOOpenedDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;
using AVBufferRefPtr = std::unique_ptr<AVBufferRef, AVBufferRefDeleter>;
using AVBufferPoolPtr = std::unique_ptr<AVBufferPool, AVBufferPoolDeleter>;
// AVDictionary is passed by AVDictionary** to FFmpeg: use `AVDictionary* d = p.release();` ...
// `p.reset(d);` around the call, or build it with avDictionary().
using AVDictionaryPtr = std::unique_ptr<AVDictionary, AVDictionaryDeleter>;

AVFramePtr makeAVFrame();
// A new frame holding a reference on src's buffers (zero copy); null when src is null or the
// reference fails.
AVFramePtr makeAVFrameRef(const AVFrame* src, Error* error = nullptr);
AVPacketPtr makeAVPacket();
AVCodecContextPtr makeAVCodecContext(const AVCodec* codec);
AVFormatOutputPtr makeAVFormatOutput(const char* formatName, const QString& fileName, Error* error = nullptr);
AVFormatInputPtr openAVFormatInput(const QString& url, const AVInputFormat* format = nullptr,
                                   AVDictionary** options = nullptr, Error* error = nullptr);
// Custom I/O; the context owns a buffer of bufferSize bytes from av_malloc.
AVIOContextPtr makeAVIOContext(int bufferSize, bool writable, void* opaque,
                               int (*readPacket)(void*, uint8_t*, int),
                               int (*writePacket)(void*, uint8_t*, int),
                               int64_t (*seek)(void*, int64_t, int));
AVBufferRefPtr makeAVBufferRef(size_t size);
AVDictionaryPtr avDictionary(std::initializer_list<std::pair<const char*, const char*>> entries);

// The error domain of FFmpeg failures; the code is the AVERROR value.
inline const QString FFmpegErrorDomain = QStringLiteral("FFmpegErrorDomain");
// User-info key holding the name of the FFmpeg function that failed.
inline const QString FFmpegFunctionKey = QStringLiteral("FFmpegFunction");

// The log hook that failures go to (level as in the technical log: 0 error .. 3 debug). The
// platform cannot depend on the log itself; core installs a hook at start-up. Until then
// failures go to qWarning. While a hook is set, FFmpeg's own warnings and errors (av_log) go to
// it too, as "FFmpeg <component>: <text>" at level 1 or 0. Thread-safe; a null hook restores
// the defaults.
using FFLogHook = std::function<void(const QString& message, int level)>;
void setFFLogHook(FFLogHook hook);

// "<function> failed: <av_strerror text> (<code>)" as an Error; no logging.
Error ffError(int ret, const char* function);

// True when ret >= 0. Otherwise builds the error, hands it to the log hook and to *error.
// AVERROR(EAGAIN) and AVERROR_EOF are flow control in the send/receive loops: they answer false
// and set *error but are not logged.
bool ffCheck(int ret, const char* function, Error* error = nullptr);

// FF_CHECK(error, avcodec_open2, ctx, codec, nullptr): calls the function with the arguments and
// checks the result under the function's own name.
#define FF_CHECK(errorPtr, function, ...) ffCheck((function)(__VA_ARGS__), #function, (errorPtr))
