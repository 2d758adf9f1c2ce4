// Loop recording through an input engine: a 10 s loop recorded for 35 s. The movie (ffprobe,
// ffmpeg), the frame index (Python's struct) and the caption side files hold the newest loop in
// ring order; memory holds the newest loop; the engine's reader decodes frames of it.
#include "InputEngineIndexPeerScript.h"
#include "InputEngineTestSupport.h"
#include "engines/files/QLNAncillaryDataFileReaderWriter.h"
#include "engines/reader/QLNQuickTimeFileReader.h"

#include <future>

using namespace inputtest;

namespace
{

constexpr uint64_t kLoop = 500; // 10 s at 50 frames a second
// 35 s and a partial second, whose records follow the movie once it is complete.
constexpr uint64_t kRecorded = 35 * 50 + 7;

// Reads the ring: record k of the "ts2" is slot k, and holds the newest frame of that slot; its
// offset is ffprobe's packet k, its timecode the movie's timecode sample k, its caption bytes a
// whole CEA-708 packet in the side file of its loop (even loops in one, odd loops in the other).
// The packets' counters are the device's, one a frame, so counter - recording number is one
// value over the ring when each record points at its own frame's captions.
const std::string kCheckRing = std::string(kIndexPeerPython) + R"(
ts2, mov, even, odd = sys.argv[1:5]
fd, loop, total = float(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
header, recs = read_ts2(ts2)
def probe(*args):
    return json.loads(subprocess.run(['ffprobe', '-v', 'error'] + list(args) + ['-of', 'json', mov],
                                     capture_output=True, check=True).stdout)
info = probe('-show_streams', '-show_format')
video = [s for s in info['streams'] if s['codec_type'] == 'video'][0]
tmcd = [s for s in info['streams'] if s.get('codec_tag_string') == 'tmcd']
pos = [int(p['pos']) for p in probe('-select_streams', str(video['index']), '-show_packets')['packets']]
tcs = timecode_words(probe('-select_streams', str(tmcd[0]['index']), '-show_packets', '-show_data')['packets']
                     if tmcd else [])
side = [open(even, 'rb').read(), open(odd, 'rb').read()]
out = {'header': header, 'records': len(recs), 'packets': len(pos), 'duration': float(info['format']['duration']),
       'timecodes': len(tcs), 'with_timecode': 0, 'side_sizes': [len(s) for s in side], 'bad': 0, 'first': '',
       'ring': []}
counters = set()
for i, rec in enumerate(recs):
    ffn, frn, off, tsn, cco, ccs = rec[2], rec[3], rec[4], rec[5], rec[6], rec[7]
    problems = movie_problems(i, rec, pos, tcs, fd, out)
    if ffn != i or frn % loop != i or not total - loop <= frn < total:
        problems.append('numbers %d %d' % (ffn, frn))
    blob = side[(frn // loop) % 2][cco:cco + ccs]
    cdp = blob[8:]
    if (ccs < 12 or len(blob) != ccs or struct.unpack('>I4s', blob[:8]) != (ccs, b'ccdp')
            or cdp[:2] != b'\x96\x69' or cdp[2] != len(cdp) or sum(cdp) % 256):
        problems.append('captions at %d (%d bytes)' % (cco, ccs))
    else:
        counters.add(((cdp[5] << 8 | cdp[6]) - frn) % 65536)
    note(out, i, problems)
    out['ring'].append([frn, tsn, off])
out['caption_counter_offsets'] = len(counters)
print(json.dumps(out))
)";

bool decodeFrame(engines::QLNQuickTimeFileReader& reader, const engines::QLNTimeStampedFrameRef& record,
                 QString* message)
{
    // A copy of the record, as the play head asks for it.
    const engines::QLNTimeStampedFrameRef copy = engines::QLNTimeStampedFrame::create();
    copy->setFileRecordingFrameNumber(record->fileRecordingFrameNumber());
    copy->setFileFrameNumber(record->fileFrameNumber());
    copy->setTsFrameNumber(record->tsFrameNumber());
    auto done = std::make_shared<std::promise<std::pair<bool, QString>>>();
    auto answer = done->get_future();
    reader.readAndDecodeFrame(copy, 1.0, [done](bool ok, const QString& m) { done->set_value({ok, m}); });
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        *message = q("no answer");
        return false;
    }
    const auto [ok, m] = answer.get();
    *message = m;
    return ok && copy->videoSampleBuffer();
}

} // namespace

TEST_F(InputEngineTest, ALoopRecordingKeepsTheNewestLoopInTheMovieTheIndexAndMemory)
{
    if (!peer::havePrograms({"ffprobe", "ffmpeg", "/usr/bin/python3"}))
        GTEST_SKIP() << "peer programs missing";
    QLNVantrelSession& s = newSession();
    s.setLoopRecording(true);
    s.setPresetDuration(10);
    Engine* e = engineForInput(0, {{q("sendClosedCaptions"), true}});
    ASSERT_TRUE(e);
    record({e});
    EXPECT_EQ(e->loopDurationInFrames(), kLoop);
    // 35 s of frames, however long a loaded machine takes to capture them.
    ASSERT_TRUE(waitFor([&] { return e->fileRecordingFrameIndex() >= kRecorded; }, 180))
        << e->fileRecordingFrameIndex();
    stop({e});
    const uint64_t total = e->fileRecordingFrameIndex();
    EXPECT_FALSE(e->recordingStoppedBecauseOfError()) << log.all().toStdString();

    const QUrl movieURL = e->files().recordingFileURL();
    const QString movie = movieURL.toLocalFile();
    const peer::ToolRun r =
        peer::runTool(q("/usr/bin/python3"),
                      {q("-c"), QString::fromStdString(kCheckRing), e->timeStampedFramesURL().toLocalFile(),
                       movie, engines::QLNAncillaryDataFileReaderWriter::evenLoopFilePath(movieURL),
                       engines::QLNAncillaryDataFileReaderWriter::oddLoopFilePath(movieURL),
                       QString::number(e->frameDurationInSeconds(), 'g', 17), QString::number(kLoop),
                       QString::number(total)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject c = QJsonDocument::fromJson(r.out).object();

    // The movie holds one loop, the index one loop of records, slot by slot.
    EXPECT_EQ(c.value(q("packets")).toInt(), int(kLoop));
    EXPECT_NEAR(c.value(q("duration")).toDouble(), 10.0, 0.05);
    EXPECT_TRUE(c.value(q("header")).toString().startsWith(q("version 2.0.2 recordSize 46 headerSize 256")));
    EXPECT_EQ(c.value(q("records")).toInt(), int(kLoop));
    EXPECT_EQ(c.value(q("bad")).toInt(), 0) << c.value(q("first")).toString().toStdString();
    EXPECT_EQ(c.value(q("with_timecode")).toInt(), int(kLoop));
    EXPECT_EQ(c.value(q("caption_counter_offsets")).toInt(), 1) << "each record names its own captions";
    // Each side file was emptied at its loop's first frame: the even one holds loop 2 (frames
    // 1000 to 1499), the odd one what loop 3 recorded.
    const QJsonArray sides = c.value(q("side_sizes")).toArray();
    ASSERT_EQ(sides.size(), 2);
    const QJsonArray ring = c.value(q("ring")).toArray();
    ASSERT_EQ(ring.size(), qsizetype(kLoop));
    const int captionBytes = sides[0].toInt() / int(kLoop);
    EXPECT_EQ(sides[0].toInt(), captionBytes * int(kLoop));
    EXPECT_EQ(sides[1].toInt(), captionBytes * int(total - 3 * kLoop));

    // Memory: the newest loop and, before it, the record whose slot the newest frame took over.
    const std::vector<engines::QLNTimeStampedFrameRef> memory = e->frameIndex().copy();
    ASSERT_EQ(memory.size(), size_t(kLoop + 1));
    EXPECT_EQ(memory.front()->fileRecordingFrameNumber(), total - kLoop - 1);
    EXPECT_DOUBLE_EQ(e->oldestWrittenTimeStamp(), memory.front()->timeStamp());
    for (size_t i = 0; i < memory.size(); ++i) {
        const engines::QLNTimeStampedFrameRef& m = memory[i];
        const uint64_t number = m->fileRecordingFrameNumber();
        ASSERT_EQ(number, total - kLoop - 1 + i) << "contiguous";
        ASSERT_EQ(m->fileFrameNumber(), number % kLoop);
        if (i == 0)
            continue;
        // The same record in the file's slot.
        const QJsonArray f = ring[qsizetype(number % kLoop)].toArray();
        ASSERT_EQ(f[0].toInteger(), qint64(number));
        EXPECT_EQ(f[1].toInteger(), qint64(m->tsFrameNumber())) << number;
        EXPECT_EQ(f[2].toInteger(), m->fileOffset()) << number;
    }

    // Loops of 500 frames were reported as the writer wrapped.
    for (const char* line : {"loop[1] count: 500", "loop[2] count: 500", "loop[3] count: 500"})
        EXPECT_EQ(log.count(q(line)), 1) << line << '\n' << log.all().toStdString();
    EXPECT_EQ(log.count(q("loop[4]")), 0);
    EXPECT_EQ(log.count(q("skipped")), 0) << log.all().toStdString();

    // Every frame of the loop decodes with ffmpeg; the engine's reader decodes its oldest frame
    // and the last of its newest whole second (it reads a partial second only once it is whole).
    const peer::ToolRun decoded =
        peer::runTool(q("ffmpeg"), {q("-nostdin"), q("-v"), q("error"), q("-i"), movie, q("-map"), q("0:v"),
                                    q("-f"), q("null"), q("-")});
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_TRUE(decoded.err.trimmed().isEmpty()) << decoded.err.toStdString();
    engines::QLNQuickTimeFileReader* reader = e->files().reader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lastWrittenFrameNumber(), total - 1);
    const size_t newestWholeSecond =
        size_t(total - total % 50 - 1 - memory.front()->fileRecordingFrameNumber());
    ASSERT_LT(newestWholeSecond, memory.size());
    for (const engines::QLNTimeStampedFrameRef& f : {memory[1], memory[newestWholeSecond]}) {
        QString message;
        EXPECT_TRUE(decodeFrame(*reader, f, &message))
            << f->fileRecordingFrameNumber() << ": " << message.toStdString();
    }
}
