/*
 * Wraps raw FFmpeg pointers in unique_ptr holders and turns negative FFmpeg return codes into
 * Error values and log messages. A deleter calls the release function that fits how its object was
 * made, which is why input, output and custom I/O contexts have separate ones. ffCheck builds its
 * error through ffError and reports it to a process-wide hook, which setFFLogHook replaces under a
 * mutex. The same hook receives FFmpeg's own av_log lines through avLogCallback, registered by
 * setFFLogHook when the hook is not null.
 */
#include "platform/media/FFmpeg.h"

#include <QtGlobal>
#include <algorithm>
#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

void AVFrameDeleter::operator()(AVFrame* f) const
{
    // FFmpeg nulls the pointer it is given by address; here that is only the parameter's local
    // copy, and the unique_ptr drops its own.
    av_frame_free(&f);
}

void AVPacketDeleter::operator()(AVPacket* p) const
{
    av_packet_free(&p);
}

void AVCodecContextDeleter::operator()(AVCodecContext* c) const
{
    avcodec_free_context(&c);
}

void AVFormatInputDeleter::operator()(AVFormatContext* c) const
{
    // Also closes the I/O that avformat_open_input opened; avformat_free_context alone would leave
    // it open.
    avformat_close_input(&c);
}

void AVIOOpenedDeleter::operator()(AVIOContext* c) const
{
    avio_closep(&c);
}

void SwsContextDeleter::operator()(SwsContext* c) const
{
    sws_freeContext(c);
}

void SwrContextDeleter::operator()(SwrContext* c) const
{
    swr_free(&c);
}

void AVBufferRefDeleter::operator()(AVBufferRef* b) const
{
    av_buffer_unref(&b);
}

void AVBufferPoolDeleter::operator()(AVBufferPool* p) const
{
    // Buffers still in use keep the pool alive; its memory goes when the last of them is released.
    av_buffer_pool_uninit(&p);
}

void AVMemoryDeleter::operator()(void* p) const
{
    av_free(p);
}

void AVDictionaryDeleter::operator()(AVDictionary* d) const
{
    av_dict_free(&d);
}

void AVFormatOutputDeleter::operator()(AVFormatContext* c) const
{
    if (!c)
        return;
    // A caller-supplied AVIOContext belongs to the caller's holder.
    if (c->oformat && !(c->oformat->flags & AVFMT_NOFILE) && !(c->flags & AVFMT_FLAG_CUSTOM_IO))
        avio_closep(&c->pb);
    // Comes last, because the close above reads oformat, flags and pb from the context.
    avformat_free_context(c);
}

void AVIOContextDeleter::operator()(AVIOContext* c) const
{
    if (!c)
        return;
    // FFmpeg may have replaced the buffer given at allocation; free the current one.
    av_freep(&c->buffer);
    // Frees the context struct but not its buffer, so the buffer has to go first, while c can
    // still be read.
    avio_context_free(&c);
}

AVFramePtr makeAVFrame()
{
    return AVFramePtr(av_frame_alloc());
}

AVFramePtr makeAVFrameRef(const AVFrame* src, Error* error)
{
    if (!src) {
        // Uses ffError directly, so a null src fills *error without being logged, unlike a failing
        // av_frame_ref below.
        setError(error, ffError(AVERROR(EINVAL), "av_frame_ref"));
        return nullptr;
    }
    AVFramePtr f = makeAVFrame();
    if (!f || !ffCheck(av_frame_ref(f.get(), src), "av_frame_ref", error))
        return nullptr;
    return f;
}

AVPacketPtr makeAVPacket()
{
    return AVPacketPtr(av_packet_alloc());
}

AVCodecContextPtr makeAVCodecContext(const AVCodec* codec)
{
    return AVCodecContextPtr(avcodec_alloc_context3(codec));
}

// Picks the muxer and stores the name but opens no file: the caller still has to set pb for
// formats that write to one.
AVFormatOutputPtr makeAVFormatOutput(const char* formatName, const QString& fileName, Error* error)
{
    AVFormatContext* c = nullptr;
    const QByteArray name = fileName.toUtf8();
    if (!ffCheck(avformat_alloc_output_context2(&c, nullptr, formatName, name.constData()),
                 "avformat_alloc_output_context2", error))
        return nullptr;
    return AVFormatOutputPtr(c);
}

AVFormatInputPtr openAVFormatInput(const QString& url, const AVInputFormat* format, AVDictionary** options,
                                   Error* error)
{
    AVFormatContext* c = nullptr;
    const QByteArray u = url.toUtf8();
    // On failure avformat_open_input frees the context itself.
    if (!ffCheck(avformat_open_input(&c, u.constData(), format, options), "avformat_open_input", error))
        return nullptr;
    return AVFormatInputPtr(c);
}

AVIOContextPtr makeAVIOContext(int bufferSize, bool writable, void* opaque,
                               int (*readPacket)(void*, uint8_t*, int),
                               int (*writePacket)(void*, uint8_t*, int), int64_t (*seek)(void*, int64_t, int))
{
    if (bufferSize <= 0)
        return nullptr;
    // Must come from av_malloc, because FFmpeg may free or reallocate the buffer later.
    auto* buffer = static_cast<unsigned char*>(av_malloc(size_t(bufferSize)));
    if (!buffer)
        return nullptr;
    AVIOContext* c =
        avio_alloc_context(buffer, bufferSize, writable ? 1 : 0, opaque, readPacket, writePacket, seek);
    if (!c) {
        // No context took the buffer over, so it is still ours to free.
        av_free(buffer);
        return nullptr;
    }
    return AVIOContextPtr(c);
}

AVBufferRefPtr makeAVBufferRef(size_t size)
{
    return AVBufferRefPtr(av_buffer_alloc(size));
}

// With flags 0, av_dict_set copies both strings, so entries may point at temporaries. Keys match
// without regard to case and a later one replaces an earlier one: {"a","1"},{"A","2"} leaves one
// entry with value 2. A failing entry is reported by ffCheck and the loop goes on.
AVDictionaryPtr avDictionary(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    AVDictionary* d = nullptr;
    for (const auto& [k, v] : entries)
        FF_CHECK(nullptr, av_dict_set, &d, k, v, 0);
    return AVDictionaryPtr(d);
}

namespace
{
// Both live until exit: FFmpeg may still log from other threads while the process ends.
std::mutex& hookMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}
FFLogHook& hookStorage()
{
    static FFLogHook* hook = new FFLogHook;
    return *hook;
}

// Returns a copy, so the hook runs outside the lock: it may call setFFLogHook itself without
// deadlock, and a call in progress keeps its hook alive after a replacement.
FFLogHook currentHook()
{
    std::lock_guard lock(hookMutex());
    return hookStorage();
}

// FFmpeg's own messages: warnings and errors go to the hook as whole lines, "<component>:
// <text>" (the context's address FFmpeg prints is left out, so repeats fold); the rest is
// dropped. FFmpeg sometimes writes one line in several calls: the pieces are joined per thread.
void avLogCallback(void* context, int level, const char* format, va_list args)
{
    // FFmpeg's levels grow with verbosity: AV_LOG_INFO is above AV_LOG_WARNING and is dropped
    // here.
    if (level > AV_LOG_WARNING || level > av_log_get_level())
        return;
    const FFLogHook hook = currentHook();
    // Reached when the hook was cleared while a message was already on its way here.
    if (!hook) {
        av_log_default_callback(context, level, format, args);
        return;
    }
    thread_local QByteArray pending;
    thread_local int pendingLevel = AV_LOG_WARNING;
    char text[1024];
    int printPrefix = 0;
    if (av_log_format_line2(context, level, format, args, text, sizeof text, &printPrefix) < 0)
        return;
    if (pending.isEmpty() && context) {
        // An object passed to av_log has a pointer to its AVClass as its first member, hence the
        // double indirection.
        const AVClass* avClass = *static_cast<const AVClass* const*>(context);
        if (avClass && avClass->item_name)
            pending = QByteArray(avClass->item_name(context)) + ": ";
    }
    pending += text;
    // The lower level is the more severe, so a line joined from a warning piece and an error piece
    // is reported as an error.
    pendingLevel = std::min(pendingLevel, level);
    if (!pending.endsWith('\n'))
        return;
    const QString line = QString::fromUtf8(pending).trimmed();
    const int ours = pendingLevel <= AV_LOG_ERROR ? 0 : 1;
    // Reset before the hook runs, so FFmpeg messages caused by the hook on this thread start a
    // fresh line.
    pending.clear();
    pendingLevel = AV_LOG_WARNING;
    if (!line.isEmpty())
        hook(QStringLiteral("FFmpeg %1").arg(line), ours);
}
} // namespace

void setFFLogHook(FFLogHook hook)
{
    // Read now, because hook is moved from below.
    const bool route = bool(hook);
    {
        std::lock_guard lock(hookMutex());
        hookStorage() = std::move(hook);
    }
    // Comes after the store, so a newly registered callback already finds its hook.
    av_log_set_callback(route ? avLogCallback : av_log_default_callback);
}

Error ffError(int ret, const char* function)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(ret, text, sizeof text) < 0)
        qsnprintf(text, sizeof text, "unknown error");
    const QString fn = QString::fromUtf8(function ? function : "FFmpeg");
    Error e = Error::make(FFmpegErrorDomain, ret,
                          QStringLiteral("%1 failed: %2 (%3)").arg(fn, QString::fromUtf8(text)).arg(ret));
    e.userInfo().insert(FFmpegFunctionKey, fn);
    return e;
}

bool ffCheck(int ret, const char* function, Error* error)
{
    // Positive results such as byte counts are successes too.
    if (ret >= 0)
        return true;
    const Error e = ffError(ret, function);
    setError(error, e);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
        return false;
    const FFLogHook hook = currentHook();
    if (hook)
        hook(e.localizedDescription(), 0);
    else
        qWarning("%s", qPrintable(e.localizedDescription()));
    return false;
}
