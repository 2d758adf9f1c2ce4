#pragma once
// The owning holders of FFmpeg objects and the checked-call helper, without FFmpeg's headers: a
// header that only holds or passes FFmpeg objects includes this one, and the sources that call
// FFmpeg include platform/media/FFmpeg.h. Nothing frees an FFmpeg object by hand: hold it in one
// of these.
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

#include "platform/foundation/Error.h"

extern "C" {
struct AVBufferPool;
struct AVBufferRef;
struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVInputFormat;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;
}

struct AVFrameDeleter {
    void operator()(AVFrame* f) const;
};
struct AVPacketDeleter {
    void operator()(AVPacket* p) const;
};
struct AVCodecContextDeleter {
    void operator()(AVCodecContext* c) const;
};
// A demuxer context opened with avformat_open_input.
struct AVFormatInputDeleter {
    void operator()(AVFormatContext* c) const;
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
    void operator()(AVIOContext* c) const;
};
struct SwsContextDeleter {
    void operator()(SwsContext* c) const;
};
struct SwrContextDeleter {
    void operator()(SwrContext* c) const;
};
struct AVBufferRefDeleter {
    void operator()(AVBufferRef* b) const;
};
struct AVBufferPoolDeleter {
    void operator()(AVBufferPool* p) const;
};
// Memory from av_malloc, av_memdup and their kin.
struct AVMemoryDeleter {
    void operator()(void* p) const;
};
struct AVDictionaryDeleter {
    void operator()(AVDictionary* d) const;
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
using AVMemoryPtr = std::unique_ptr<void, AVMemoryDeleter>;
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
