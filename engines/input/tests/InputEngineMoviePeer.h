#pragma once
// What the recording peer tests ask ffprobe and ffmpeg about a movie and its "ts2".
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <string>

#include "InputEngineIndexPeerScript.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "platform/testing/PeerTools.h"
#include "platform/testing/TestStrings.h"

namespace inputtest
{

// Reads a "ts2" with struct and the movie with ffprobe and compares them record by record:
// fileOffset = packet pos, file and recording frame numbers = packet index, time stamp = stream
// time x frame duration, timecode = the movie's timecode sample of that frame (or none).
inline const std::string kCheckIndex = std::string(kIndexPeerPython) + R"(
ts2, mov, fd = sys.argv[1], sys.argv[2], float(sys.argv[3])
header, recs = read_ts2(ts2)
n = len(recs)
def probe(*args):
    return json.loads(subprocess.run(['ffprobe', '-v', 'error'] + list(args) + ['-of', 'json', mov],
                                     capture_output=True, check=True).stdout)
pos = [int(k['pos']) for k in probe('-select_streams', 'v:0', '-show_packets').get('packets', [])]
tcs = timecode_words(probe('-select_streams', 'd:0', '-show_packets', '-show_data').get('packets', []))
out = {'header': header, 'records': n, 'packets': len(pos), 'timecodes': len(tcs), 'bad': 0, 'first': '',
       'with_timecode': 0, 'last_ts_frame': recs[-1][5] if recs else -1}
for i, rec in enumerate(recs):
    problems = movie_problems(i, rec, pos, tcs, fd, out)
    if rec[2] != i or rec[3] != i:
        problems.append('numbers %d %d' % (rec[2], rec[3]))
    note(out, i, problems)
print(json.dumps(out))
)";

inline QJsonObject checkIndex(const QString& ts2, const QString& movie, double frameDuration)
{
    const peer::ToolRun r =
        peer::runTool(q("/usr/bin/python3"), {q("-c"), QString::fromStdString(kCheckIndex), ts2, movie,
                                              QString::number(frameDuration, 'g', 17)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

// Whether ffmpeg decodes the picture of frame k of a 50 fps movie (an intra-frame codec seeks
// to the frame itself).
inline bool decodesFrame(const QString& movie, int k)
{
    const peer::ToolRun r =
        peer::runTool(q("ffmpeg"), {q("-nostdin"), q("-v"), q("error"), q("-ss"),
                                    QString::number(k / 50.0, 'f', 3), q("-i"), movie, q("-map"), q("0:v"),
                                    q("-frames:v"), q("1"), q("-f"), q("null"), q("-")});
    return r.exitCode == 0 && r.err.trimmed().isEmpty();
}

// The engine's movie and "ts2" once its recordings are over: one record for every packet and
// every record in memory, each agreeing with its packet. The script's answer, for more checks.
inline QJsonObject expectIndexMatchesMovie(const engines::QLNVantrelInputEngine& e,
                                           const std::string& context = {})
{
    const QJsonObject c = checkIndex(e.timeStampedFramesURL().toLocalFile(),
                                     e.files().recordingFileURL().toLocalFile(), e.frameDurationInSeconds());
    EXPECT_EQ(c.value(q("records")).toInt(), c.value(q("packets")).toInt());
    EXPECT_EQ(c.value(q("records")).toInteger(), qint64(e.frameIndex().count()));
    EXPECT_EQ(c.value(q("bad")).toInt(), 0) << c.value(q("first")).toString().toStdString() << "\n"
                                            << context;
    return c;
}

} // namespace inputtest
