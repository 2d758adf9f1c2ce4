#pragma once
// What the recorded-clip item tests share: ffmpeg's framemd5 of a movie's pictures, Python's
// struct finding the file frames of session time stamps in a "ts2" index, and the pictures that
// the recorded-clip reader returns when it is opened with an item's playout dictionary alone.
#include <QByteArray>
#include <QStringList>
#include <QVariantMap>
#include <vector>

#include "engines/playlists/tests/PlaylistTestSupport.h"
#include "media/readers/QLNReplayClipAssetReader.h"
#include "media/readers/tests/ClipRecordings.h"
#include "playout/queue/QLNPlayoutItemDictionary.h"
#include "playout/queue/QLNPlayoutItemKeys.h"

namespace playlisttest
{

// One md5 per picture; extra options go before the output (e.g. "-c copy" for the packets).
inline std::vector<QByteArray> ffmpegFrameMD5(const QString& path, const QStringList& extra = {})
{
    const peer::ToolRun run =
        peer::runTool(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-i", path, "-map", "0:v"} +
                                                    extra + QStringList{"-f", "framemd5", "-"});
    std::vector<QByteArray> md5;
    for (const QByteArray& line : run.out.split('\n')) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        const QList<QByteArray> f = line.split(',');
        if (f.size() >= 6)
            md5.push_back(f.last().trimmed());
    }
    return md5;
}

// For each time stamp, the file frame of the record nearest it over the frame rate, as Python's
// struct reads the index; empty when Python failed.
inline std::vector<double> indexSeconds(const QString& ts2, double fps, const std::vector<double>& timeStamps)
{
    QStringList args{ts2, QString::number(fps, 'g', 17)};
    for (double t : timeStamps)
        args << QString::number(t, 'g', 17);
    const peer::ToolRun run = python(QStringLiteral(R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
fps = float(sys.argv[2])
recs = [struct.unpack('<dIIIqQqH', data[256 + 46 * i:256 + 46 * (i + 1)]) for i in range((len(data) - 256) // 46)]
for t in sys.argv[3:]:
    r = min(recs, key=lambda r: abs(r[0] - float(t)))
    print(repr(r[2] / fps))
)"),
                                     args);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    std::vector<double> seconds;
    for (const QByteArray& line : run.out.trimmed().split('\n'))
        if (!line.isEmpty())
            seconds.push_back(line.toDouble());
    return seconds;
}

// The md5 of each picture the recorded-clip reader made from the dictionary returns (at most
// limit), or none when it cannot open the clip.
inline std::vector<QByteArray> clipPictures(const QVariantMap& d, size_t limit)
{
    namespace key = QLNPlayoutItemKey;
    const QLNPlayoutItemDictionary::ReplayClipSettings settings =
        QLNPlayoutItemDictionary::replayClipSettings(d);
    EXPECT_TRUE(settings.isReplayClip);
    const QUrl url = QLNPlayoutItemDictionary::urlValue(d, key::itemURL).value_or(QUrl());
    const double in = QLNPlayoutItemDictionary::doubleValue(d, key::itemInPoint).value_or(-1);
    const double out = QLNPlayoutItemDictionary::doubleValue(d, key::itemOutPoint).value_or(-1);
    QLNReplayClipAssetReader reader(url, in, out, settings.headerSize, settings.bytesPerSecond,
                                    uint64_t(settings.maxFrameSize), QStringLiteral("clip"));
    reader.loadInfo();
    EXPECT_TRUE(reader.isValid()) << reader.validationError();
    if (!reader.isValid())
        return {};
    reader.setInPointInSeconds(in);
    reader.setOutPointInSeconds(out);
    reader.initReading();
    std::vector<QByteArray> got;
    while (got.size() < limit) {
        SampleBufferRef s = reader.nextSampleBufferForTrackIndex(nullptr);
        if (!s)
            break;
        if (s->mediaType() == kCMMediaType_Video)
            got.push_back(cliptest::md5Of(s));
    }
    return got;
}

} // namespace playlisttest
