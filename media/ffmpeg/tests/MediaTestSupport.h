#pragma once
// Fixtures made by ffmpeg in the test's own folder, the ring opened under libavformat as the
// movie reader opens it, and ffprobe as the peer that tells what the files hold.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "media/ffmpeg/QLNFileContext.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/SampleBuffer.h"

namespace mediatest
{

inline bool runTool(const QString& program, const QStringList& args, QByteArray* out = nullptr,
                    QByteArray* err = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return false;
    p.closeWriteChannel();
    p.waitForFinished(120000);
    if (out)
        *out = p.readAllStandardOutput();
    const QByteArray e = p.readAllStandardError();
    if (err)
        *err = e;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << "\n"
                      << e.right(2000).toStdString();
        return false;
    }
    return true;
}

// ffmpeg -y -hide_banner -loglevel error <args> <dir>/<name>; the path, or empty on failure.
inline QString makeFixture(const QTemporaryDir& dir, const QString& name, const QStringList& args)
{
    const QString path = dir.filePath(name);
    QStringList all{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                    QStringLiteral("error")};
    all << args << path;
    return runTool(QStringLiteral("ffmpeg"), all) ? path : QString();
}

inline QJsonObject ffprobe(const QString& path, const QStringList& extra)
{
    QByteArray out;
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-of"),
                     QStringLiteral("json")};
    args << extra << path;
    if (!runTool(QStringLiteral("ffprobe"), args, &out))
        return {};
    return QJsonDocument::fromJson(out).object();
}

// The ring under a demuxer, the way the movie reader opens a file: a custom I/O context over
// the file context, probe size 10 MiB, stream information read.
struct RingInput {
    QLNFileContext file;
    AVIOContextPtr io;
    AVFormatInputPtr format;

    ~RingInput()
    {
        format.reset(); // before the I/O context it reads through
        io.reset();
    }

    bool open(const QString& path, bool findStreamInfo = true)
    {
        if (!file.openFile(path, false))
            return false;
        io = makeAVIOContext(int(file.demuxerBufferSize), false, &file, &QLNFileContext::readPacket, nullptr,
                             &QLNFileContext::seek);
        if (!io)
            return false;
        AVFormatContext* ctx = avformat_alloc_context();
        ctx->pb = io.get();
        ctx->probesize = 10485760;
        ctx->flags |=
            AVFMT_FLAG_GENPTS | AVFMT_FLAG_CUSTOM_IO; // side data is kept as it is by default in this FFmpeg
        AVDictionary* options = nullptr;
        av_dict_set(&options, "advanced_editlist", "0", 0);
        const int ret = avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, &options);
        av_dict_free(&options);
        if (ret < 0)
            return false; // avformat_open_input freed the context
        format.reset(ctx);
        return !findStreamInfo || avformat_find_stream_info(ctx, nullptr) >= 0;
    }
};

// ffmpeg's output options for D-10 (IMX) 50 video: intra-only 4:2:2 MPEG-2 at a constant 50 Mb/s
// with the buffer the format fixes and interlaced DCT. The picture size (720x608, with the
// blanking lines), the quantiser's ceiling and the container are the caller's.
inline QStringList imx50VideoOptions()
{
    return QStringLiteral("-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M "
                          "-bufsize 2000000 -rc_init_occupancy 2000000 -dc 10 -intra_vlc 1 "
                          "-non_linear_quant 1 -qmin 1 -flags +ildct+low_delay")
        .split(QLatin1Char(' '));
}

// The bytes of ffprobe's hex dump ("00000000: 0164 001f ...  .d..").
inline QByteArray bytesFromHexDump(const QString& dump)
{
    QByteArray out;
    for (const QString& line : dump.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(QLatin1String(": "));
        if (colon < 0)
            continue;
        QString hex = line.mid(colon + 2, 40);
        hex.remove(QLatin1Char(' '));
        out += QByteArray::fromHex(hex.toLatin1());
    }
    return out;
}

// The bytes a sample buffer's data holds.
inline QByteArray sampleBufferBytes(const SampleBufferRef& s)
{
    const BlockBufferRef block = s ? s->dataBuffer() : nullptr;
    uint8_t* p = nullptr;
    size_t total = 0;
    if (!block || block->dataPointer(0, nullptr, &total, &p) != 0 || !p)
        return {};
    return QByteArray(reinterpret_cast<const char*>(p), qsizetype(total));
}

} // namespace mediatest
