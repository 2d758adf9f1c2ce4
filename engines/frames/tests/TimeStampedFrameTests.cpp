// The frame's forms (dictionary, 46-byte record, "ts2" header and file, "tsf" line), its media
// and content counter, and the index files read against and by Python's struct module.
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>
#include <thread>

#include "engines/frames/QLNEnginesLog.h"
#include "engines/frames/QLNFrameIndexFile.h"
#include "engines/frames/QLNTimeStampedFrame.h"
#include "engines/frames/tests/EnginesLogCapture.h"
#include "platform/testing/PeerTools.h"

using engines::QLNFrameIndexFile;
using engines::QLNTimeStampedFrame;
using engines::QLNTimeStampedFrameRef;

namespace
{

// Makes one sample of n 'x' bytes. The frame stores its media without looking inside, so the same
// closed caption buffer also serves as video and audio here; only its identity and size matter to
// these tests.
SampleBufferRef bytesBuffer(int n, FourCharCode type = kCMClosedCaptionFormatType_CEA608)
{
    return SampleBuffer::createReadyWithOneSample(BlockBuffer::createWithData(QByteArray(n, 'x')),
                                                  FormatDescription::createClosedCaption(type),
                                                  SampleTimingInfo{}, size_t(n));
}

// Each index field is derived from n by a different rule, so a swapped pair of fields shows up in
// a comparison. For n = 12: timecode frame 1012, time stamp 0.48, recording number 19, file number
// 15, offset 49152. The caption offset is 777 on each call, but the frame keeps it only when a
// caption buffer is passed.
QLNTimeStampedFrameRef sampleFrame(uint64_t n, SampleBufferRef captions = nullptr)
{
    return QLNTimeStampedFrame::create(bytesBuffer(100), bytesBuffer(64), std::move(captions),
                                       QLNTimeValue(int32_t(1000 + n), 25.0, false), n, double(n) * 0.04,
                                       n + 7, n + 3, int64_t(4096 * n), 777);
}

// Pads the text with zeros to the 256 bytes of a header. The text must not be longer than that,
// since the padding can only add bytes.
QByteArray headerWith(const QByteArray& text)
{
    QByteArray h = text;
    h.append(QByteArray(256 - h.size(), '\0'));
    return h;
}

} // namespace

TEST(TimeStampedFrame, RecordLayoutAndRoundTrip)
{
    // No caption buffer: bytes 36..45 stay zero although an offset was given.
    QLNTimeStampedFrameRef f = sampleFrame(12);
    EXPECT_EQ(f->closedCaptionFileOffset(), 0);
    EXPECT_EQ(f->contentReferenceCounter(), 1);
    // The member holds 64 bits, the record's field only 32; the value is chosen so that the cut
    // changes it.
    f->setFileFrameNumber((uint64_t(1) << 32) + 5);
    const QByteArray r = f->dataRepresentation();
    ASSERT_EQ(r.size(), 46);
    // The ten bytes are the caption offset (8 bytes) and the caption size (2 bytes), which end the
    // record.
    EXPECT_EQ(r.mid(36), QByteArray(10, '\0'));

    QLNTimeStampedFrameRef back = QLNTimeStampedFrame::fromData(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fileFrameNumber(), 5u); // low 32 bits, zero-extended
    EXPECT_EQ(back->fileRecordingFrameNumber(), 19u);
    EXPECT_EQ(back->tsFrameNumber(), 12u);
    EXPECT_EQ(back->fileOffset(), 4096 * 12);
    EXPECT_DOUBLE_EQ(back->timeStamp(), 0.48);
    ASSERT_TRUE(back->smpteTimecode());
    EXPECT_EQ(*back->smpteTimecode(), QLNTimeValue(1012, 25.0, false));
    // The record has no time of its own for the timecode, so reading gives it the frame's time
    // stamp: 12 * 0.04 = 0.48, not the 40.48 seconds that frame 1012 makes at 25 frames a second.
    EXPECT_DOUBLE_EQ(back->smpteTimecode()->timestamp(), 0.48);
    // A frame read from a record has no media and no holder yet, so it starts at 0, while the
    // frame it was written from started at 1.
    EXPECT_EQ(back->contentReferenceCounter(), 0);

    // With captions: their size and offset are kept and round-trip.
    QLNTimeStampedFrameRef c = sampleFrame(3, bytesBuffer(37));
    EXPECT_EQ(c->closedCaptionSize(), 37);
    QLNTimeStampedFrameRef cb = QLNTimeStampedFrame::fromData(c->dataRepresentation());
    EXPECT_EQ(cb->closedCaptionFileOffset(), 777);
    EXPECT_EQ(cb->closedCaptionSize(), 37);

    // A 36-byte record (before the caption fields) reads them as 0; a shorter one is no record.
    QLNTimeStampedFrameRef old = QLNTimeStampedFrame::fromData(c->dataRepresentation().left(36));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->closedCaptionFileOffset(), 0);
    EXPECT_EQ(old->closedCaptionSize(), 0);
    EXPECT_EQ(old->fileOffset(), 4096 * 3);
    EXPECT_FALSE(QLNTimeStampedFrame::fromData(c->dataRepresentation().left(35)));

    // A frame without timecode reads back without one.
    QLNTimeStampedFrameRef bare = QLNTimeStampedFrame::create();
    // The record has no flag for a missing timecode: the word kNoTimecodeWord at offset 8 marks
    // it, and reading must turn that word back into an absent value, not into a timecode.
    EXPECT_FALSE(QLNTimeStampedFrame::fromData(bare->dataRepresentation())->smpteTimecode());
    EXPECT_DOUBLE_EQ(bare->playbackRate(), 1.0);
}

// The text is spelled out in full because it is part of the file format: a changed word or number
// changes each file written. The text and the 75 zeros after it make up the 256 bytes that the
// header itself announces.
TEST(TimeStampedFrame, HeaderIsTheTextThenZeros)
{
    const QByteArray text = QLNTimeStampedFrame::dataDescription();
    EXPECT_EQ(text.size(), 181);
    EXPECT_EQ(text,
              QByteArray("version 2.0.2 recordSize 46 headerSize 256 timeStamp double * timeCode uint32 * "
                         "fileFrameNumber uint32 * fileRecordingFrameNumber uint32 * fileOffset uint64 * "
                         "tsFrameNumber uint64 *"));
    const QByteArray header = QLNTimeStampedFrame::headerData();
    ASSERT_EQ(header.size(), 256);
    EXPECT_EQ(header.left(181), text);
    EXPECT_EQ(header.mid(181), QByteArray(75, '\0'));
    EXPECT_EQ(QLNTimeStampedFrame::headerSizeInBytes(), 256u);
    EXPECT_EQ(QLNTimeStampedFrame::dataRepresentationSize(), 46u);
}

TEST(TimeStampedFrame, IndexFileContents)
{
    std::vector<QLNTimeStampedFrameRef> three{sampleFrame(1), sampleFrame(2), sampleFrame(3)};
    const QByteArray full = QLNFrameIndexFile::binaryIndexData(three);
    // Frames have one size on file, so three records follow the header directly: 256 + 138 = 394
    // bytes.
    ASSERT_EQ(full.size(), 256 + 46 * 3);

    // The result flag and the console line are checked apart, since they do not go together: data
    // too short to hold a header fails without a line, a header that cannot be used fails with
    // one, and a header size past the end succeeds with no frames.
    struct Case {
        const char* name;
        QByteArray data;
        size_t frames;
        bool ok;
        bool cannotLoad; // the "Can't load" line
    };
    const QByteArray header = QLNTimeStampedFrame::headerData();
    // The cases sit at the limits: 20 stray bytes are less than one record and are dropped, 128
    // bytes is one short of the least length accepted, and a record size of 20 is below the 36
    // bytes that the oldest form needs. The short headers name no fields, so a reader needs only
    // the version and the two sizes.
    const Case cases[] = {
        {"header only", header, 0, true, false},
        {"three frames and a partial record", full + QByteArray(20, '\x7f'), 3, true, false},
        {"shorter than 129 bytes", header.left(128), 0, false, false},
        {"no version pattern", QByteArray(300, 'a'), 0, false, true},
        {"record size 0", headerWith("version 2.0.2 recordSize 0 headerSize 256") + full.mid(256), 0, false,
         true},
        {"record size 20", headerWith("version 2.0.2 recordSize 20 headerSize 256") + full.mid(256), 0, false,
         true},
        {"header size past the end",
         headerWith("version 2.0.2 recordSize 46 headerSize 99999") + full.mid(256), 0, true, false},
        {"old 36-byte records",
         headerWith("version 2.0.1 recordSize 36 headerSize 256") + QByteArray(36 * 2, '\0'), 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case starts with no lines, and its destructor puts the previous
        // sink back, so one case's message cannot be counted in the next.
        LogCapture log;
        const QLNFrameIndexFile::Contents got =
            QLNFrameIndexFile::binaryIndexFromData(c.data, QStringLiteral("Cam 1"));
        EXPECT_EQ(got.frames.size(), c.frames);
        EXPECT_EQ(got.ok, c.ok);
        if (c.cannotLoad) {
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_EQ(log.lines[0].text, QStringLiteral("Can't load frames for engine Cam 1"));
            EXPECT_EQ(log.lines[0].level, 0);
            EXPECT_TRUE(log.lines[0].show);
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
    // Data just written in the current form needs no rewrite; version 2.0.1 with 36-byte records
    // does, although both load.
    const QLNFrameIndexFile::Contents got = QLNFrameIndexFile::binaryIndexFromData(full, QString());
    EXPECT_FALSE(got.needsRewrite());
    EXPECT_EQ(got.frames[2]->tsFrameNumber(), 3u);
    EXPECT_TRUE(
        QLNFrameIndexFile::binaryIndexFromData(
            headerWith("version 2.0.1 recordSize 36 headerSize 256") + QByteArray(36, '\0'), QString())
            .needsRewrite());
}

// A header with record size 0 is refused on loading. The file must then keep its bytes, so that a
// failed load never costs the user the recording's index.
TEST(TimeStampedFrame, RefusedIndexFileIsLeftUntouched)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ts2"));
    const QByteArray bytes = headerWith("version 2.0.2 recordSize 0 headerSize 256") + QByteArray(460, '\1');
    {
        // The inner scope closes the file before loadBinaryIndex opens it; otherwise bytes still
        // held in QFile's buffer could be missing from the read.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    LogCapture log;
    EXPECT_TRUE(QLNFrameIndexFile::loadBinaryIndex(path, QStringLiteral("X")).frames.empty());
    EXPECT_EQ(log.lines.size(), 1u);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The whole content is compared, so a rewritten header, a truncation or an appended record
    // would each be noticed.
    EXPECT_EQ(f.readAll(), bytes);
}

// A round trip through our own reader and writer would hide a mistake made alike in both. Python's
// struct module checks the layout from outside, once in each direction.
TEST(TimeStampedFrame, PythonStructReadsOurRecordsAndWritesOnesWeRead)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP() << "python3 missing";
    QTemporaryDir dir;
    const QString ours = dir.filePath(QStringLiteral("ours.ts2"));
    std::vector<QLNTimeStampedFrameRef> frames{sampleFrame(1), sampleFrame(2, bytesBuffer(9)),
                                               sampleFrame(3)};
    // Makes the first frame's file number differ from the 4 that sampleFrame(1) gives, so the cut
    // to 32 bits is seen in Python's output too.
    frames[0]->setFileFrameNumber((uint64_t(1) << 32) + 5);
    {
        QFile f(ours);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QLNFrameIndexFile::binaryIndexData(frames));
    }
    // The format '<dIIIqQqH' is little-endian without padding: 8 + 4 + 4 + 4 + 8 + 8 + 8 + 2 = 46
    // bytes. The script reads the file named first and prints one line of values a record, then
    // writes the file named second, reusing our header. A failed assert ends it with a non-zero
    // exit code.
    const QString script = QStringLiteral(R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
head = data[:256]
text = head.rstrip(b'\0')
assert len(text) == 181 and head[181:] == b'\0' * 75, text
assert len(data) == 256 + 46 * 3
for i in range(3):
    r = struct.unpack('<dIIIqQqH', data[256 + 46 * i:256 + 46 * (i + 1)])
    print(' '.join(repr(v) for v in r))
# Records the other way: a header, three records and 20 stray bytes.
out = bytearray(head)
for i in range(3):
    out += struct.pack('<dIIIqQqH', 10.5 + i, 0xFFFFFFFF, 40 + i, 90 + i, 1 << 40, 5000 + i, 123 + i, 7)
out += b'\xee' * 20
open(sys.argv[2], 'wb').write(out)
)");
    const QString theirs = dir.filePath(QStringLiteral("theirs.ts2"));
    const peer::ToolRun run =
        peer::runTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, ours, theirs});
    // The script's error text is added to the failure, since it tells which of its asserts failed.
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3);
    // 2^32 + 5 is stored as 5; captions only on the second frame.
    EXPECT_EQ(lines[0], QByteArray("0.04 ") +
                            QByteArray::number(QLNTimeValue(1001, 25.0, false).dataValue()) +
                            " 5 8 4096 1 0 0");
    // The six fields before the captions are skipped; 777 and 9 are the offset and the byte count
    // of the second frame's caption buffer.
    EXPECT_EQ(lines[1].split(' ').mid(6), (QList<QByteArray>{"777", "9"}));

    // The 20 bytes after the third record are too few for a fourth, so exactly three frames must
    // come back.
    const QLNFrameIndexFile::Contents back = QLNFrameIndexFile::loadBinaryIndex(theirs, QString());
    ASSERT_EQ(back.frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const QLNTimeStampedFrameRef& f = back.frames[size_t(i)];
        EXPECT_DOUBLE_EQ(f->timeStamp(), 10.5 + i);
        EXPECT_FALSE(f->smpteTimecode());
        EXPECT_EQ(f->fileFrameNumber(), uint64_t(40 + i));
        EXPECT_EQ(f->fileRecordingFrameNumber(), uint64_t(90 + i));
        // An offset of 2^40 does not fit in 32 bits, so this fails if the offset is narrowed
        // anywhere on the way.
        EXPECT_EQ(f->fileOffset(), int64_t(1) << 40);
        EXPECT_EQ(f->tsFrameNumber(), uint64_t(5000 + i));
        EXPECT_EQ(f->closedCaptionFileOffset(), 123 + i);
        EXPECT_EQ(f->closedCaptionSize(), 7);
    }
}

TEST(TimeStampedFrame, DictionaryFormAndChains)
{
    QLNTimeStampedFrameRef f = sampleFrame(4);
    // The chained frame is written inside the first one's dictionary, so one map carries the whole
    // chain.
    f->setNextFrameWithSameFrameNumber(sampleFrame(5));
    const QVariantMap d = f->dictionaryRepresentation();
    QLNTimeStampedFrameRef back = QLNTimeStampedFrame::fromDictionary(d);
    EXPECT_EQ(back->tsFrameNumber(), 4u);
    EXPECT_EQ(back->fileFrameNumber(), 7u);
    EXPECT_EQ(back->fileRecordingFrameNumber(), 11u);
    EXPECT_EQ(back->fileOffset(), 4096 * 4);
    EXPECT_DOUBLE_EQ(back->timeStamp(), 0.16);
    // The media are not part of the dictionary, so the new frame has nothing to count, although
    // the frame it came from had a counter of 1.
    EXPECT_EQ(back->contentReferenceCounter(), 0);
    ASSERT_TRUE(back->smpteTimecode());
    EXPECT_EQ(*back->smpteTimecode(), QLNTimeValue(1004, 25.0, false));
    const auto chain = back->nextTimeStampedFramesWithSameFrameNumbers();
    // The list leaves out the frame it is asked of: a chain of two gives one entry.
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0]->tsFrameNumber(), 5u);
    EXPECT_FALSE(chain[0]->nextFrameWithSameFrameNumber());

    // Wrong kinds are ignored; no timecode key without a timecode.
    QLNTimeStampedFrameRef odd = QLNTimeStampedFrame::fromDictionary(
        {{QStringLiteral("TimeStamp"), QStringLiteral("soon")},
         {QStringLiteral("TSFrameNumber"), QVariantList{1}},
         {QStringLiteral("SMPTETimeCode"), 12},
         {QStringLiteral("NextFrameWithSameTSFrameNumber"), QStringLiteral("x")},
         {QStringLiteral("FileOffset"), 99}});
    EXPECT_EQ(odd->timeStamp(), 0);
    EXPECT_EQ(odd->tsFrameNumber(), 0u);
    EXPECT_FALSE(odd->smpteTimecode());
    EXPECT_FALSE(odd->nextFrameWithSameFrameNumber());
    // The one value of the right kind is still taken, so a bad entry costs only its own field and
    // not the whole frame.
    EXPECT_EQ(odd->fileOffset(), 99);
    EXPECT_FALSE(
        QLNTimeStampedFrame::create()->dictionaryRepresentation().contains(QStringLiteral("SMPTETimeCode")));

    // A chain nested 10 000 deep stops at the cap.
    QVariantMap deep{{QStringLiteral("TSFrameNumber"), 10000}};
    // The map is built from the inside out: 10000 is the innermost frame and 0 the outermost, so
    // each frame's number is also its depth.
    for (int i = 9999; i >= 0; --i)
        deep = QVariantMap{{QStringLiteral("TSFrameNumber"), i},
                           {QStringLiteral("NextFrameWithSameTSFrameNumber"), deep}};
    QLNTimeStampedFrameRef capped = QLNTimeStampedFrame::fromDictionary(deep);
    const auto links = capped->nextTimeStampedFramesWithSameFrameNumbers();
    // The outermost frame counts towards the cap: with a cap of 64, frames 0 to 63 are kept, which
    // makes 63 links, the last of them numbered 63.
    EXPECT_EQ(links.size(), size_t(QLNTimeStampedFrame::kMaximumChainDepth - 1));
    EXPECT_EQ(links.back()->tsFrameNumber(), uint64_t(QLNTimeStampedFrame::kMaximumChainDepth - 1));
}

TEST(TimeStampedFrame, TextForms)
{
    QLNTimeStampedFrameRef f = sampleFrame(2, bytesBuffer(5));
    const QString line = f->stringRepresentation();
    // The 100 characters are 99 of text and padding and then the newline, so each line of a dump
    // has the same length.
    ASSERT_EQ(line.size(), 100);
    EXPECT_TRUE(line.endsWith(QLatin1Char('\n')));
    // Trimming takes off the padding and the newline; the tabs between the fields stay. For n = 2
    // the timecode frame is 1002, which at 25 a second is 40 seconds and 2 frames, and the
    // recording number 9 comes before the file number 5.
    const QStringList fields = line.trimmed().split(QLatin1Char('\t'));
    EXPECT_EQ(fields,
              (QStringList{"0.080000", "00:00:40:02", QString::number(f->smpteTimecode()->smpteTimeType()),
                           "2", "9", "5", "8192", "777", "5"}));
    // The 9-field dump is not the 7-field "tsf" line.
    EXPECT_FALSE(QLNTimeStampedFrame::fromStringRepresentation(line));

    const QString type = QString::number(QLNTimeValue(0, 25.0, false).smpteTimeType());
    // The spaces after the last field are deliberate: 65536 must be read in spite of them, as a
    // line padded to a fixed length would have them.
    const QString seven = QStringLiteral("12.5\t00:00:10:05\t%1\t312\t40\t41\t65536   ").arg(type);
    QLNTimeStampedFrameRef t = QLNTimeStampedFrame::fromStringRepresentation(seven);
    ASSERT_TRUE(t);
    EXPECT_DOUBLE_EQ(t->timeStamp(), 12.5);
    ASSERT_TRUE(t->smpteTimecode());
    EXPECT_EQ(t->smpteTimecode()->string(), QStringLiteral("00:00:10:05"));
    // As with a record, the timecode takes the time stamp of its line, 12.5, and not the 10.2
    // seconds its digits stand for.
    EXPECT_DOUBLE_EQ(t->smpteTimecode()->timestamp(), 12.5);
    EXPECT_EQ(t->tsFrameNumber(), 312u);
    EXPECT_EQ(t->fileRecordingFrameNumber(), 40u);
    EXPECT_EQ(t->fileFrameNumber(), 41u);
    EXPECT_EQ(t->fileOffset(), 65536);

    // Six fields and eight are both refused: the count must be exactly seven, one more is not
    // ignored.
    EXPECT_FALSE(QLNTimeStampedFrame::fromStringRepresentation(QStringLiteral("1\ta\t3\t4\t5\t6")));
    EXPECT_FALSE(QLNTimeStampedFrame::fromStringRepresentation(QStringLiteral("1\ta\t3\t4\t5\t6\t7\t8")));
    // The middle line has only two fields; it is left out without ending the read, so the lines
    // before and after it give the two frames.
    const QByteArray file = (seven + QStringLiteral("\n1\t2\n") + seven + QStringLiteral("\n")).toUtf8();
    EXPECT_EQ(QLNFrameIndexFile::textIndexFromData(file).size(), 2u);
}

TEST(TimeStampedFrame, ContentCounterDropsMediaAndKeepsIndex)
{
    QLNTimeStampedFrameRef f = sampleFrame(8, bytesBuffer(4));
    // With the two pixel buffers the frame holds all five of its media, so the drop further down
    // can be checked for each one.
    f->setEvenPixelBuffer(PixelBuffer::create(16, 16, fourCC("2vuy")));
    f->setOddPixelBuffer(PixelBuffer::create(16, 16, fourCC("2vuy")));
    // Keeps a reference outside the frame, which later shows by its use count whether the frame
    // has let the buffer go.
    const SampleBufferRef video = f->videoSampleBuffer();
    f->setVideoSampleBuffer(video); // the same again: kept
    EXPECT_EQ(f->videoSampleBuffer(), video);
    // The counter runs 1, 2, 1 and then 0. At 1 the media must still be there; only the last
    // decrement drops them.
    f->incrementRefCounterWithReason();
    f->decrementRefCounterWithReason();
    EXPECT_TRUE(f->videoSampleBuffer());
    f->decrementRefCounterWithReason();
    EXPECT_EQ(f->contentReferenceCounter(), 0);
    EXPECT_FALSE(f->videoSampleBuffer());
    EXPECT_FALSE(f->audioSampleBuffer());
    EXPECT_FALSE(f->closedCaptionSampleBuffer());
    EXPECT_FALSE(f->evenPixelBuffer());
    EXPECT_FALSE(f->oddPixelBuffer());
    EXPECT_EQ(f->tsFrameNumber(), 8u);
    EXPECT_EQ(f->fileOffset(), 4096 * 8);
    EXPECT_EQ(video.use_count(), 1); // the frame let it go
    // One decrement too many would leave -1; the counter is set back to 0, so the next increment
    // counts from 1 again.
    f->decrementRefCounterWithReason();
    EXPECT_EQ(f->contentReferenceCounter(), 0);
}

TEST(TimeStampedFrame, WarmFramesReuseTheirStorage)
{
#ifdef VANTREL_NO_POOLS
    GTEST_SKIP() << "pools bypassed";
#endif
    // The frame dies at the end of this statement and its storage goes back to the free list. The
    // pointer is kept only to compare addresses and must not be read through.
    const void* first = QLNTimeStampedFrame::create().get();
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(QLNTimeStampedFrame::create().get(), first);
}

// Records an index keeps for good take storage from the shared list; the play head's copies
// come back to a list of their own, so they are reused even while records keep coming.
TEST(TimeStampedFrame, RenderedCopiesKeepTheirStorageWhileRecordsAreKept)
{
#ifdef VANTREL_NO_POOLS
    GTEST_SKIP() << "pools bypassed";
#endif
    const void* empty = QLNTimeStampedFrame::createForRendering().get();
    // The frame above is already gone, so this call gets its storage back. That the addresses
    // match shows that both forms of createForRendering share one list.
    const void* copy = QLNTimeStampedFrame::createForRendering(nullptr, nullptr, nullptr, std::nullopt, 7,
                                                               0.28, 7, 7, 4096, 0)
                           .get();
    EXPECT_EQ(copy, empty);
    std::vector<QLNTimeStampedFrameRef> kept;
    for (int i = 0; i < 100; ++i) {
        // Kept frames never return their storage, so they drain the shared list; if the rendered
        // copies came from it too, their address would change.
        kept.push_back(QLNTimeStampedFrame::create());
        // Dies at the end of each pass, which frees its storage for the next one. The number is
        // checked below because reused storage must not show the values of the frame before.
        const QLNTimeStampedFrameRef rendered = QLNTimeStampedFrame::createForRendering(
            nullptr, nullptr, nullptr, std::nullopt, uint64_t(i), 0, 0, 0, 0, 0);
        EXPECT_EQ(rendered.get(), empty);
        EXPECT_EQ(rendered->tsFrameNumber(), uint64_t(i));
        EXPECT_EQ(rendered->contentReferenceCounter(), 1);
        EXPECT_NE(kept.back().get(), empty);
    }
}

// Frames made from an arena share blocks of memory but live and die one by one: each keeps its
// own count and media, chains between them (inside a block or across) leak nothing, and a block
// goes with the last of its frames, whichever thread lets that go.
TEST(TimeStampedFrame, ArenaFramesLiveAndDieOneByOne)
{
#ifdef VANTREL_NO_POOLS
    GTEST_SKIP() << "pools bypassed";
#endif
    // The count covers the arenas of the whole process, so the test compares against the number
    // found at its start and not against 0.
    const size_t blocksBefore = QLNTimeStampedFrame::Arena::blocksAlive();
    // All frames share this one buffer, so its use count is the number of living frames plus this
    // reference.
    const SampleBufferRef media = bytesBuffer(8);
    std::vector<QLNTimeStampedFrameRef> frames;
    std::vector<std::weak_ptr<QLNTimeStampedFrame>> watched;
    {
        QLNTimeStampedFrame::Arena arena;
        const QByteArray record = sampleFrame(5)->dataRepresentation();
        // Enough to fill more than one block.
        for (int i = 0; i < 2000 || QLNTimeStampedFrame::Arena::blocksAlive() < blocksBefore + 2; ++i) {
            // Even frames are read from the record and odd ones are made empty, so the two ways of
            // making a frame alternate within a block. This is why frame 0 has the offset 20480
            // and frame 1 has 0.
            frames.push_back(i % 2 ? arena.create()
                                   : QLNTimeStampedFrame::fromData(record.constData(), 46, arena));
            frames.back()->setTsFrameNumber(uint64_t(i));
            frames.back()->setAudioSampleBuffer(media);
            watched.push_back(frames.back());
        }
        EXPECT_EQ(frames[0]->fileOffset(), 4096 * 5);
        EXPECT_EQ(frames[0]->smpteTimecode()->frameNumber(), 1005);
        EXPECT_EQ(frames[1]->fileOffset(), 0);
        EXPECT_DOUBLE_EQ(frames[1]->playbackRate(), 1.0);
        EXPECT_EQ(frames[1]->contentReferenceCounter(), 0);
        // Neighbours (one block) and far apart (two blocks), both ways.
        frames[10]->setNextFrameWithSameFrameNumber(frames[11]);
        // Clearing the lowest bit gives the last even index: 1998 for 2000 frames, 2000 for 2001.
        // Odd frames are let go on another thread, and this one has to outlive them.
        const size_t far = (frames.size() - 1) & ~size_t(1); // even: it stays here below
        frames[11]->setNextFrameWithSameFrameNumber(frames[far]);
        // The chain is now 10, 11, far, 12. It must not lead back to an earlier frame: the links
        // are shared references, and a ring of them would never be freed.
        frames[far]->setNextFrameWithSameFrameNumber(frames[12]);
    }
    // The arena itself is gone here; its blocks remain because frames still live in them.
    EXPECT_GT(QLNTimeStampedFrame::Arena::blocksAlive(), blocksBefore + 1) << "held by their frames";
    EXPECT_EQ(media.use_count(), long(frames.size()) + 1);

    frames[500].reset();
    EXPECT_TRUE(watched[500].expired()) << "a frame goes with its last reference, not its block's";
    // The vector keeps its size, as the slot is only emptied: one frame fewer plus the local
    // reference makes exactly frames.size().
    EXPECT_EQ(media.use_count(), long(frames.size()));
    EXPECT_EQ(frames[501]->tsFrameNumber(), 501u);

    // The odd half from another thread, back to front; then the rest here.
    std::vector<QLNTimeStampedFrameRef> odd;
    // Moving leaves the odd slots empty, so this list takes over their references without adding
    // any, and the even indexes stay as they were.
    for (size_t i = 1; i < frames.size(); i += 2)
        odd.push_back(std::move(frames[i]));
    // The join comes before the checks, so each release on the other thread is finished when the
    // weak references are read.
    std::thread([&odd] {
        while (!odd.empty())
            odd.pop_back();
    }).join();
    EXPECT_TRUE(watched[1].expired());
    EXPECT_FALSE(watched[11].expired()) << "chained from frame 10";
    EXPECT_EQ(frames[(frames.size() - 1) & ~size_t(1)]->nextFrameWithSameFrameNumber()->tsFrameNumber(), 12u);
    frames.clear();
    // Frame 11 is gone now as well: it was held only by frame 10, and went with it.
    for (size_t i = 0; i < watched.size(); ++i)
        ASSERT_TRUE(watched[i].expired()) << i;
    EXPECT_EQ(media.use_count(), 1);
    watched.clear(); // a watcher keeps the frame's count, and so its block
    EXPECT_EQ(QLNTimeStampedFrame::Arena::blocksAlive(), blocksBefore);
}

namespace
{
// A file that answers at most a few hundred bytes a read, as a pipe or a network file may.
class TrickleBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;

protected:
    // 777 is 16 records of 46 bytes and 41 bytes more, so records are split between reads, and a
    // reader that takes a short read for the end of the file would stop too early.
    qint64 readData(char* data, qint64 maxSize) override
    {
        return QBuffer::readData(data, std::min<qint64>(maxSize, 777));
    }
};
} // namespace

// An index read from its file a piece at a time hands over the records a whole read makes, in
// order, whatever the record size and however the reads fall; its header is judged alike.
TEST(TimeStampedFrame, IndexReadPieceByPieceMatchesTheWholeRead)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    const auto body = [&random](qsizetype n) {
        QByteArray b(n, '\0');
        for (char& c : b)
            c = char(random());
        return b;
    };
    struct Case {
        const char* name;
        QByteArray data;
    };
    // In the second case 44 bytes fill the header from 256 up to its stated 300, and the last 36
    // bytes are one short of a 37-byte record. The two large bodies have 4,600,017 and 4,440,080
    // bytes, both more than one 4 MB read of 4,194,304.
    const Case cases[] = {
        // Past one 4 MB read, with a partial record at the end.
        {"current records", QLNTimeStampedFrame::headerData() + body(46 * 100000 + 17)},
        {"odd record size and header",
         headerWith("version 2.0.1 recordSize 37 headerSize 300") + body(44 + 37 * 120000 + 36)},
        {"header only", QLNTimeStampedFrame::headerData()},
        {"header size past the end", headerWith("version 2.0.2 recordSize 46 headerSize 99999") + body(460)},
        {"record size past the end",
         headerWith("version 2.0.2 recordSize 99999999999999 headerSize 256") + body(460)},
        {"foreign header", QByteArray(300, 'a')},
        {"short", QLNTimeStampedFrame::headerData().left(100)},
    };
    for (const Case& c : cases) {
        for (const bool trickle : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (trickle ? " in small reads" : ""));
            LogCapture log;
            const QLNFrameIndexFile::Contents whole =
                QLNFrameIndexFile::binaryIndexFromData(c.data, QStringLiteral("Cam"));
            // Taken before the second read: both reads log to the same capture, so the total must
            // afterwards be twice this number.
            const size_t wholeLines = log.lines.size();
            // QBuffer works on the array it is given a pointer to, so this copy has to live as
            // long as the device.
            QByteArray bytes = c.data;
            std::unique_ptr<QBuffer> file =
                trickle ? std::make_unique<TrickleBuffer>(&bytes) : std::make_unique<QBuffer>(&bytes);
            // Unbuffered sends reads straight to readData, so the small reads reach the reader
            // instead of passing through QIODevice's own buffer.
            ASSERT_TRUE(file->open(QIODevice::ReadOnly | QIODevice::Unbuffered));
            std::vector<QLNTimeStampedFrameRef> read;
            size_t announced = 0;
            // The frames leave through the last callback, one at a time, and the other callback is
            // told their number; the returned contents therefore carry the header's values and an
            // empty frame list.
            const QLNFrameIndexFile::Contents pieces = QLNFrameIndexFile::readBinaryIndex(
                *file, QStringLiteral("Cam"), [&announced](size_t n) { announced = n; },
                [&read](QLNTimeStampedFrameRef&& f) { read.push_back(std::move(f)); });
            EXPECT_EQ(log.lines.size(), 2 * wholeLines) << "the same message, once each";
            EXPECT_EQ(pieces.ok, whole.ok);
            EXPECT_EQ(pieces.version, whole.version);
            EXPECT_EQ(pieces.recordSize, whole.recordSize);
            EXPECT_EQ(pieces.headerSize, whole.headerSize);
            EXPECT_TRUE(pieces.frames.empty());
            EXPECT_EQ(announced, whole.frames.size());
            // Has to stop the test when the sizes differ, since the loop below indexes both lists.
            ASSERT_EQ(read.size(), whole.frames.size());
            for (size_t i = 0; i < read.size(); ++i) {
                // Comparing the written records compares the bytes. Random bytes can form a time
                // stamp that is not a number, and such a value is unequal even to itself.
                ASSERT_EQ(read[i]->dataRepresentation(), whole.frames[i]->dataRepresentation()) << i;
                ASSERT_EQ(read[i]->smpteTimecode(), whole.frames[i]->smpteTimecode()) << i;
            }
        }
    }
}
