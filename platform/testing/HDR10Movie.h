#pragma once
// An HEVC movie with HDR10 metadata (libx265 through ffmpeg), ffprobe's view of its first frame's
// side data, and its video stream opened through libavformat: what the colour tests check a
// decoded picture's tags and the preview's debug text against.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "platform/media/FFmpeg.h"
#include "platform/testing/PeerTools.h"

namespace peer
{

// Three 25 fps frames of testsrc2 at 320x180 in 10 bits, tagged 'hvc1', BT.2020 with PQ, a
// mastering display of green (13250, 34500) and luminance 0.005 to 1000 cd/m2, and light levels
// of 1000 (max CLL) and 400 (max FALL).
inline ToolRun makeHDR10Movie(const QString& path)
{
    return runTool(
        QStringLiteral("ffmpeg"),
        {"-v",
         "error",
         "-f",
         "lavfi",
         "-i",
         "testsrc2=size=320x180:rate=25",
         "-frames:v",
         "3",
         "-c:v",
         "libx265",
         "-tag:v",
         "hvc1",
         "-pix_fmt",
         "yuv420p10le",
         "-x265-params",
         "log-level=error:hdr10=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)"
         "L(10000000,50):max-cll=1000,400:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc",
         "-color_primaries",
         "bt2020",
         "-color_trc",
         "smpte2084",
         "-colorspace",
         "bt2020nc",
         path});
}

// ffprobe's first frame of a movie (run: its exit and output) and the frame's mastering display
// and content light level side data (empty where it has none).
struct HDR10Probe {
    ToolRun run;
    QJsonObject frame, mastering, light;
};

inline HDR10Probe probeHDR10(const QString& movie)
{
    HDR10Probe p;
    p.run = runTool(QStringLiteral("ffprobe"),
                    {"-v", "error", "-show_frames", "-read_intervals", "%+#1", "-of", "json", movie});
    p.frame = QJsonDocument::fromJson(p.run.out)["frames"].toArray().first().toObject();
    for (const QJsonValue& sd : p.frame["side_data_list"].toArray()) {
        if (sd["side_data_type"].toString() == QLatin1String("Mastering display metadata"))
            p.mastering = sd.toObject();
        if (sd["side_data_type"].toString() == QLatin1String("Content light level metadata"))
            p.light = sd.toObject();
    }
    return p;
}

// A movie opened by libavformat, its streams read and its best video stream found: input is null
// where any of that failed.
struct OpenedVideo {
    AVFormatInputPtr input;
    int index = -1;
};

inline OpenedVideo openVideo(const QString& path)
{
    OpenedVideo v;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return v;
    AVFormatInputPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return v;
    v.index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v.index >= 0)
        v.input = std::move(input);
    return v;
}

} // namespace peer
