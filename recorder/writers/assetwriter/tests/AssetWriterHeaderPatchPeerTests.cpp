// What the asset writer sets in the muxer's header afterwards, read back by ffprobe/ffmpeg and by
// our atom tree: the per-frame timecode track of a fragmented movie (its drop-frame flag on disk
// while the movie grows), typed metadata values in a plain movie, and a failed patch that leaves
// the file as the muxer wrote it.
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/media/AssetWriter.h"
#include "platform/media/FFmpeg.h"
#include "platform/quicktime/QLNQTAsset.h"
#include "platform/quicktime/QLNQTHeaderPatcher.h"
#include "platform/quicktime/QLNQTTimecodeSampleEntryAtom.h"
#include "platform/quicktime/QLNQTTrackReferenceAtom.h"
#include "platform/quicktime/QLNQTmetaAtom.h"
#include "platform/quicktime/QLNQTtkhdAtom.h"
#include "recorder/writers/QLNAVFQuickTimeFileWriter.h"
#include "recorder/writers/assetwriter/tests/MovieTestSupport.h"

using namespace movietest;

namespace
{

struct Rate {
    const char* name;
    MediaTime frameDuration;
    double fps;
    bool dropFrame;
    int32_t firstFrame; // 01:00:00:00 (or ;00) as a frame number
    const char* startText;
};

// H.264 frames re-timed at the frame duration.
SampleBufferRef frameAt(const Media& m, int64_t n, const MediaTime& fd)
{
    const QByteArray& bytes = m.frames[size_t(n % int64_t(m.frames.size()))];
    const MediaTime t = MediaTime::make(fd.value * n, fd.timescale);
    SampleBufferRef s = SampleBuffer::createReady(BlockBuffer::createWithData(bytes), m.videoFormat, 1,
                                                  {SampleTimingInfo{fd, t, t}}, {size_t(bytes.size())});
    if (!m.keyFrames[size_t(n % int64_t(m.frames.size()))])
        s->setSampleAttachment(0, kCMSampleAttachmentKey_NotSync, true);
    return s;
}

// A movie with the tracks a recording has: video, AAC audio, timecode and CEA-608 captions, so
// that the header patched is the one the recorder gets.
struct Movie {
    std::shared_ptr<AssetWriter> writer;
    std::shared_ptr<AssetWriterInput> video, audio, timecode, captions;
    size_t nextAudioPacket = 0;

    // Frame n with its captions and the audio up to its end.
    void append(const Media& media, int64_t n, const MediaTime& fd)
    {
        ASSERT_TRUE(video->appendSampleBuffer(frameAt(media, n, fd)));
        const MediaTime t = MediaTime::make(fd.value * n, fd.timescale);
        const QByteArray cdat = QByteArray::fromHex("0000000a63646174") + QByteArray::fromHex("9420");
        ASSERT_TRUE(captions->appendSampleBuffer(
            SampleBuffer::createReady(BlockBuffer::createWithData(cdat), captions->sourceFormatHint(), 1,
                                      {SampleTimingInfo{fd, t, t}}, {size_t(cdat.size())})));
        const int64_t end = av_rescale(fd.value * (n + 1), 48000, fd.timescale);
        while (nextAudioPacket < media.aacPackets.size() &&
               media.aacFirstPTS + int64_t(nextAudioPacket) * 1024 < end)
            ASSERT_TRUE(audio->appendSampleBuffer(aacSample(media, nextAudioPacket++)));
    }
    void finish()
    {
        for (const auto& input : {video, audio, timecode, captions})
            input->markAsFinished();
        ASSERT_TRUE(writer->finishWriting()) << writer->error().localizedDescription().toStdString();
    }
};

Movie startMovie(const QString& path, const Media& media, const MediaTime& fd, bool fragmented,
                 const QList<AssetWriterMetadataItem>& metadata = {})
{
    Movie m;
    m.writer = AssetWriter::create(QUrl::fromLocalFile(path), AVFileTypeQuickTimeMovie);
    m.video = std::make_shared<AssetWriterInput>(kCMMediaType_Video, QVariantMap{}, media.videoFormat);
    m.video->setMediaTimeScale(fd.timescale);
    m.audio = std::make_shared<AssetWriterInput>(kCMMediaType_Audio, QVariantMap{}, media.aacFormat);
    m.timecode = std::make_shared<AssetWriterInput>(kCMMediaType_TimeCode, QVariantMap{}, nullptr);
    m.timecode->setMediaTimeScale(fd.timescale);
    m.captions = std::make_shared<AssetWriterInput>(
        kCMMediaType_ClosedCaption, QVariantMap{},
        FormatDescription::createClosedCaption(kCMClosedCaptionFormatType_CEA608));
    m.captions->setMediaTimeScale(fd.timescale);
    m.captions->setLanguageCode(QStringLiteral("eng"));
    for (const auto& input : {m.video, m.audio, m.timecode, m.captions}) {
        EXPECT_TRUE(m.writer->canAddInput(input));
        m.writer->addInput(input);
    }
    if (fragmented)
        m.writer->setMovieFragmentInterval(MediaTime::make(1, 1));
    m.writer->setMovieTimeScale(fd.timescale);
    m.writer->setMetadata(metadata);
    EXPECT_TRUE(m.writer->startWriting());
    m.writer->startSessionAtSourceTime(kCMTimeZero);
    return m;
}

// The timecode sample descriptions and the video track's 'tmcd' references of a file's header.
struct TimecodeHeader {
    std::vector<std::shared_ptr<QLNQTTimecodeSampleEntryAtom>> entries;
    std::vector<quint32> timecodeTrackIDs; // of the tracks holding them
    std::vector<quint32> videoReferences;
};

TimecodeHeader readTimecodeHeader(const QString& path)
{
    TimecodeHeader h;
    QLNQTAsset asset;
    Error error;
    if (!asset.initWithFile(path, &error)) {
        ADD_FAILURE() << error.localizedDescription().toStdString();
        return h;
    }
    for (const auto& trak : asset.moovAtom()->childrenWithType(QLNQTType("trak"))) {
        const auto tkhd = trak->childAs<QLNQTtkhdAtom>(QLNQTType("tkhd"));
        if (const auto stsd = trak->atomAtPath(u"mdia/minf/stbl/stsd"))
            for (const auto& e : stsd->children())
                if (auto tmcd = std::dynamic_pointer_cast<QLNQTTimecodeSampleEntryAtom>(e)) {
                    h.entries.push_back(tmcd);
                    h.timecodeTrackIDs.push_back(tkhd ? tkhd->trackID() : 0);
                }
        if (trak->atomAtPath(u"mdia/minf/vmhd"))
            if (auto ref = trak->atomAtPathAs<QLNQTTrackReferenceAtom>(u"tref/tmcd"))
                h.videoReferences = ref->trackIDs();
    }
    return h;
}

// The 4-byte frame numbers of the data (timecode) stream as FFmpeg's demuxer reads them.
std::vector<int64_t> timecodeSamples(const QString& path)
{
    std::vector<int64_t> out;
    AVFormatInputPtr in = openAVFormatInput(path);
    if (!in || avformat_find_stream_info(in.get(), nullptr) < 0)
        return out;
    AVPacketPtr packet = makeAVPacket();
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        if (in->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_DATA && packet->size == 4)
            out.push_back(int64_t(packet->data[0]) << 24 | packet->data[1] << 16 | packet->data[2] << 8 |
                          packet->data[3]);
        av_packet_unref(packet.get());
    }
    return out;
}

class HeaderPatchPeer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        s_media = new Media(makeMedia(s_dir->path(), 4));
    }
    static void TearDownTestSuite()
    {
        delete s_media;
        delete s_dir;
    }
    void SetUp() override
    {
        ASSERT_EQ(s_media->frames.size(), 100u) << "ffmpeg with libx264 and aac is needed";
    }

    static QTemporaryDir* s_dir;
    static Media* s_media;
    QTemporaryDir m_dir;
};
QTemporaryDir* HeaderPatchPeer::s_dir = nullptr;
Media* HeaderPatchPeer::s_media = nullptr;

} // namespace

// A fragmented movie gets one timecode sample per frame, as the writer appends them; the drop
// frame flag the muxer leaves out is on disk as soon as the header is (so a movie cut short keeps
// it), the video track refers to the timecode track, and the movie still decodes whole.
TEST_F(HeaderPatchPeer, FragmentedMovieHasPerFrameTimecodeWithItsFlags)
{
    const Rate rates[] = {
        {"25", MediaTime::make(1000, 25000), 25, false, 90000, "01:00:00:00"},
        {"29.97 drop frame", MediaTime::make(1001, 30000), 30000.0 / 1001, true, 107892, "01:00:00;00"},
    };
    constexpr int64_t kFrames = 90;
    for (const Rate& rate : rates) {
        SCOPED_TRACE(rate.name);
        const QString path = m_dir.filePath(QStringLiteral("tc %1.mov").arg(rate.name));
        QLNAVFQuickTimeFileWriter timecodes; // makes the samples as the recorder does
        timecodes.setFrameDuration(rate.frameDuration);
        Movie m = startMovie(path, *s_media, rate.frameDuration, true);
        bool flagsSeenWhileGrowing = false;
        for (int64_t n = 0; n < kFrames; ++n) {
            const MediaTime t = MediaTime::make(rate.frameDuration.value * n, rate.frameDuration.timescale);
            ASSERT_TRUE(m.timecode->appendSampleBuffer(timecodes.timecodeSampleBufferForTimecode(
                QLNTimeValue(rate.firstFrame + int32_t(n), rate.fps, rate.dropFrame), t,
                rate.frameDuration)));
            m.append(*s_media, n, rate.frameDuration);
            if (n == 60) {
                // Two fragments are out: the header is on disk and already says drop frame.
                const TimecodeHeader h = readTimecodeHeader(path);
                ASSERT_EQ(h.entries.size(), 1u);
                flagsSeenWhileGrowing = h.entries[0]->isDropFrame() == rate.dropFrame;
            }
        }
        m.finish();
        EXPECT_TRUE(flagsSeenWhileGrowing);

        const TimecodeHeader h = readTimecodeHeader(path);
        ASSERT_EQ(h.entries.size(), 1u);
        EXPECT_EQ(h.entries[0]->isDropFrame(), rate.dropFrame);
        EXPECT_EQ(h.entries[0]->timeScale(), quint32(rate.frameDuration.timescale));
        EXPECT_EQ(h.entries[0]->frameDuration(), quint32(rate.frameDuration.value));
        EXPECT_EQ(h.videoReferences, h.timecodeTrackIDs);

        std::vector<int64_t> expected;
        for (int64_t n = 0; n < kFrames; ++n)
            expected.push_back(rate.firstFrame + n);
        EXPECT_EQ(timecodeSamples(path), expected);
        const QJsonObject p = probe(path);
        EXPECT_EQ(stream(p, "data").value("tags").toObject().value("timecode").toString().toStdString(),
                  rate.startText);
        EXPECT_EQ(frameCount(p), kFrames);
    }
}

// A plain movie's booleans and integers become signed integers in the fewest bytes, read back as
// the same numbers by ffprobe; what FFmpeg 5.1 could not show as typed (decimals, 64-bit integers)
// and what has no type (dates, text) stays text. The rewritten header follows the old one, which
// becomes free space, and the movie still decodes whole. A fragmented movie keeps text.
TEST_F(HeaderPatchPeer, PlainMovieMetadataValuesAreTyped)
{
    const QDateTime date(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    const QList<AssetWriterMetadataItem> items{
        {"com.quillonmedia.live", true},
        {"com.quillonmedia.take", 7},
        {"com.quillonmedia.offset", -300},
        {"com.quillonmedia.frames", 70000},
        {"com.quillonmedia.bytes", qint64(5000000000)},
        {"com.quillonmedia.gain", 2.5},
        {"com.quillonmedia.shot", date},
        {"com.quillonmedia.title", QStringLiteral("Final Take")},
    };
    struct Expected {
        const char* key;
        quint32 type;
        int size;
        QVariant value;                    // by our atom tree
        QString text;                      // by ffprobe
        const char* untypedText = nullptr; // by ffprobe, in a fragmented movie, when not text
    };
    const Expected expected[] = {
        {"com.quillonmedia.live", QLNQTdataAtom::kSignedIntegerBE, 1, qint64(1), "1", "true"},
        {"com.quillonmedia.take", QLNQTdataAtom::kSignedIntegerBE, 1, qint64(7), "7"},
        {"com.quillonmedia.offset", QLNQTdataAtom::kSignedIntegerBE, 2, qint64(-300), "-300"},
        {"com.quillonmedia.frames", QLNQTdataAtom::kSignedIntegerBE, 4, qint64(70000), "70000"},
        {"com.quillonmedia.bytes", QLNQTdataAtom::kUTF8, 10, QStringLiteral("5000000000"), "5000000000"},
        {"com.quillonmedia.gain", QLNQTdataAtom::kUTF8, 3, QStringLiteral("2.5"), "2.5"},
        {"com.quillonmedia.shot", QLNQTdataAtom::kUTF8, 24, date.toString(Qt::ISODateWithMs),
         date.toString(Qt::ISODateWithMs)},
        {"com.quillonmedia.title", QLNQTdataAtom::kUTF8, 10, QStringLiteral("Final Take"), "Final Take"},
    };
    for (const bool fragmented : {false, true}) {
        SCOPED_TRACE(fragmented ? "fragmented" : "plain");
        const QString path = m_dir.filePath(fragmented ? "meta fragmented.mov" : "meta plain.mov");
        const MediaTime fd = MediaTime::make(1000, 25000);
        Movie m = startMovie(path, *s_media, fd, fragmented, items);
        m.timecode->markAsFinished();
        for (int64_t n = 0; n < 50; ++n)
            m.append(*s_media, n, fd);
        m.finish();

        QLNQTAsset asset;
        ASSERT_TRUE(asset.initWithFile(path));
        auto meta = asset.atomAtPathAs<QLNQTmetaAtom>(u"moov/udta/meta");
        if (!meta)
            meta = asset.atomAtPathAs<QLNQTmetaAtom>(u"moov/meta");
        ASSERT_TRUE(meta);
        const QJsonObject tags = probe(path).value("format").toObject().value("tags").toObject();
        for (const Expected& e : expected) {
            SCOPED_TRACE(e.key);
            std::shared_ptr<QLNQTdataAtom> data;
            for (const QLNQTmetaAtom::Item& item : meta->items())
                if (item.key == e.key)
                    data = item.data;
            ASSERT_TRUE(data);
            const bool typed = !fragmented && e.type != QLNQTdataAtom::kUTF8;
            EXPECT_EQ(data->dataType(), typed ? e.type : QLNQTdataAtom::kUTF8);
            if (typed) {
                EXPECT_EQ(data->value().size(), e.size);
                EXPECT_EQ(data->variantValue(), e.value);
            } else if (e.type == QLNQTdataAtom::kUTF8) {
                EXPECT_EQ(data->variantValue().toString(), e.value.toString());
            }
            EXPECT_EQ(tags.value(e.key).toString().toStdString(),
                      (!typed && e.untypedText ? QString(e.untypedText) : e.text).toStdString());
        }
        EXPECT_EQ(asset.root().childWithType(QLNQTType("free")) != nullptr, !fragmented);
        EXPECT_EQ(asset.atoms().back()->type(), fragmented ? QLNQTType("mfra") : QLNQTType("moov"));
        EXPECT_EQ(frameCount(probe(path)), 50);
        EXPECT_EQ(videoFrameHashes(path).size(), 50);
    }
}

// A rewrite that cannot get its space (the file size limit stands in for a full volume) fails
// with the reason and leaves every byte as the muxer wrote it; a header our tree cannot read is
// not touched.
TEST_F(HeaderPatchPeer, FailedMetadataPatchLeavesTheMuxersFile)
{
    const QString path = m_dir.filePath("untouched.mov");
    const MediaTime fd = MediaTime::make(1000, 25000);
    Movie m = startMovie(path, *s_media, fd, false, {{"com.quillonmedia.title", QStringLiteral("Take")}});
    m.timecode->markAsFinished();
    for (int64_t n = 0; n < 25; ++n)
        m.append(*s_media, n, fd);
    m.finish();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    const QHash<QByteArray, std::shared_ptr<QLNQTdataAtom>> values{
        {"com.quillonmedia.title", QLNQTdataAtom::signedInteger(12)}};
    const int fdesc = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fdesc, 0);
    struct rlimit saved {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* const previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = rlim_t(before.size());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    Error error;
    const auto result = QLNQTHeaderPatcher::replaceMetadataValues(fdesc, values, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, QLNQTHeaderPatcher::Result::Failed);
    EXPECT_TRUE(error.localizedDescription().startsWith("Cannot reserve"))
        << error.localizedDescription().toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    file.close();

    // The movie header atom's version set to 1 without its 64-bit fields: malformed, so nothing is
    // rewritten.
    QLNQTHeaderPatcher::Location at;
    ASSERT_EQ(QLNQTHeaderPatcher::locateMovieHeader(fdesc, &at), QLNQTHeaderPatcher::Result::Patched);
    EXPECT_TRUE(at.endsFile);
    const qsizetype mvhd = before.indexOf("mvhd", at.offset);
    ASSERT_GT(mvhd, 0);
    const char one = 1;
    ASSERT_EQ(::pwrite(fdesc, &one, 1, off_t(mvhd + 4)), 1);
    EXPECT_EQ(QLNQTHeaderPatcher::replaceMetadataValues(fdesc, values, &error),
              QLNQTHeaderPatcher::Result::Failed);
    ::close(fdesc);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray after = file.readAll();
    after[mvhd + 4] = 0;
    EXPECT_EQ(after, before);
}

// Linear PCM that starts before the session (the audio ahead of the first frame) is written
// whole when no cut is set: the count is not clipped against an open end.
TEST(AssetWriterPCM, AudioStartingBeforeTheSessionIsWrittenWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pcm.mov"));
    const FormatDescriptionRef format = pcmFormat();
    auto writer = AssetWriter::create(QUrl::fromLocalFile(path), AVFileTypeQuickTimeMovie);
    auto audio = std::make_shared<AssetWriterInput>(kCMMediaType_Audio, QVariantMap{}, format);
    writer->addInput(audio);
    ASSERT_TRUE(writer->startWriting());
    writer->startSessionAtSourceTime(MediaTime::make(82, 48000));
    for (int64_t start = 0; start < 48000; start += 960)
        ASSERT_TRUE(audio->appendSampleBuffer(pcmSample(format, start, 960)));
    audio->markAsFinished();
    ASSERT_TRUE(writer->finishWriting()) << writer->error().localizedDescription().toStdString();
    // A PCM track's frame count is its sample count.
    const QJsonObject a = stream(probe(path, false), QStringLiteral("audio"));
    EXPECT_EQ(a.value(QStringLiteral("nb_frames")).toString().toLongLong(), 48000);
}
