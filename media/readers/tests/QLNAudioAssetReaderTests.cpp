// The sound-file reader against ffmpeg's raw output, ffprobe's packets, mutagen's pictures and
// PIL; the packet seek rule; files it must refuse or read without artwork.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <limits>
#include <semaphore>

#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "media/readers/QLNAudioAssetReader.h"

namespace
{
// Loading is finished when this returns, so a test can look at the reader straight away. Whether
// it succeeded is left to the caller: the tests of refused files need the invalid reader back just
// as the others need a valid one.
std::unique_ptr<QLNAudioAssetReader> loadedAudioReader(const QString& path)
{
    auto reader = std::make_unique<QLNAudioAssetReader>(QUrl::fromLocalFile(path), QStringLiteral("sound"));
    reader->loadInfo();
    return reader;
}

// No buffer, a buffer without data and empty data all come out as an empty array. A test that
// compares two results therefore has to make sure first that the one it compares with is not
// empty.
QByteArray bufferBytes(const SampleBufferRef& buffer)
{
    return buffer && buffer->dataBuffer() ? buffer->dataBuffer()->toByteArray() : QByteArray();
}

// Arguments reach the script from sys.argv[1] on. The tool's result is not passed on, so a script
// that fails shows only in what it printed, and callers must check that output.
QByteArray python(const QString& script, const QStringList& args = {})
{
    QByteArray out;
    mediatest::runTool(QStringLiteral("/usr/bin/python3"), QStringList{"-c", script} + args, &out);
    return out;
}
} // namespace

// The four cases cover little and big endian samples, 16 and 24 bits, and 2 and 16 channels. The
// reader must hand out the samples as the file stores them: the comparison is byte for byte, so a
// change of byte order or depth would fail it.
TEST(QLNAudioAssetReader, PCMEqualsFFmpegRawOutput)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        int rate;
        const char* codec;
        int channels;
    };
    for (const Case& c : {Case{"a.wav", 44100, "pcm_s16le", 2}, Case{"b.wav", 48000, "pcm_s24le", 16},
                          Case{"c.aiff", 48000, "pcm_s16be", 2}, Case{"d.aiff", 44100, "pcm_s24be", 16}}) {
        SCOPED_TRACE(c.name);
        // The second channel is half as loud as the first, so channels that were swapped or mixed
        // up would give different bytes. With 16 channels the pan filter leaves the other fourteen
        // silent.
        const QString path = mediatest::makeFixture(
            dir, c.name,
            {"-f", "lavfi", "-i", QStringLiteral("sine=f=440:r=%1:d=0.3").arg(c.rate), "-af",
             QStringLiteral("pan=%1c|c0=c0|c1=0.5*c0").arg(c.channels), "-c:a", c.codec});
        ASSERT_FALSE(path.isEmpty());
        QByteArray expected;
        // Copying into the raw data format drops the container's headers but leaves the stored
        // samples untouched.
        ASSERT_TRUE(mediatest::runTool(
            "ffmpeg", {"-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "data", "-"},
            &expected));
        auto reader = loadedAudioReader(path);
        ASSERT_TRUE(reader->isValid());
        EXPECT_EQ(reader->assetType(), QLNAssetTypeSound);
        EXPECT_EQ(reader->numberOfAudioChannels(), c.channels);
        // The product is rounded because 0.3 has no exact binary form: cutting it off could lose a
        // frame. The expected lengths are 13230 frames at 44100 and 14400 at 48000, with the
        // sample rate as timescale.
        EXPECT_EQ(reader->duration(), MediaTime::make(std::llround(0.3 * c.rate), c.rate));
        reader->initReading();
        QByteArray read;
        std::vector<int64_t> counts;
        // Starts at a value that is no track, so the check for 0 after the loop proves that the
        // reader wrote it.
        int32_t track = -1;
        while (SampleBufferRef b = reader->nextSampleBufferForTrackIndex(&track)) {
            counts.push_back(b->numSamples());
            read += bufferBytes(b);
        }
        EXPECT_TRUE(reader->finishedReading());
        EXPECT_EQ(track, 0);
        // With a single buffer the first would also be the last, which may be short. At 1920
        // frames each, 13230 frames need seven buffers and the seventh holds 1710, so only the
        // first is checked for the full count.
        ASSERT_GE(counts.size(), 2u);
        EXPECT_EQ(counts.front(), 1920);
        EXPECT_EQ(read.size(), expected.size());
        // Compared as a bool so that a failure does not print all the sample bytes; the size check
        // before it already gives useful numbers.
        EXPECT_TRUE(read == expected);

        // A seek lands on the sample frame: 0.1 s in.
        reader->seekToTime(0.1, true, false);
        // The reader had run to its end, so this also shows that a seek alone makes it readable
        // again, without another initReading.
        const QByteArray after = bufferBytes(reader->nextSampleBufferForTrackIndex(nullptr));
        // Frames in 0.1 s times bytes per frame: 4410 * (2 * 2) = 17640 for a.wav, 4800 * (16 * 3)
        // = 230400 for b.wav. Neither 4410 nor 4800 is a multiple of 1920, so a seek that went to
        // the start of a buffer would be caught.
        const qsizetype offset =
            qsizetype(c.rate / 10) * (c.channels * (QByteArray(c.codec).contains("24") ? 3 : 2));
        EXPECT_TRUE(after == expected.mid(offset, after.size()));
    }
}

// Compressed sound is handed out one packet to a buffer. The whole file is read once to compare
// count and sizes with ffprobe; after that, seeks are checked by the hash of the packet they land
// on.
TEST(QLNAudioAssetReader, CompressedPacketsEqualFFprobe)
{
    QTemporaryDir dir;
    const QStringList tone{"-f", "lavfi", "-i", "sine=f=440:r=48000:d=1.5", "-ac", "2"};
    for (const auto& [name, codec] : {std::pair{"a.mp3", "libmp3lame"}, {"b.m4a", "aac"}, {"c.aac", "aac"}}) {
        SCOPED_TRACE(name);
        const QString path =
            mediatest::makeFixture(dir, name, tone + QStringList{"-c:a", codec, "-b:a", "320k"});
        ASSERT_FALSE(path.isEmpty());
        const QJsonObject probe =
            mediatest::ffprobe(path, {"-select_streams", "a", "-show_packets", "-show_data_hash", "md5",
                                      "-show_entries", "stream=duration:format=duration"});
        const QJsonArray packets = probe.value("packets").toArray();
        ASSERT_GT(packets.size(), 10);
        auto reader = loadedAudioReader(path);
        ASSERT_TRUE(reader->isValid());
        // Frames per packet turn packet positions into seconds, here 1152 for MP3 and 1024 for
        // AAC-LC at 48000 Hz.
        const double F = reader->asbd().mFramesPerPacket;
        double probeDuration =
            probe.value("streams").toArray().at(0).toObject().value("duration").toString().toDouble();
        // ffprobe may have no duration for the stream; the missing text converts to 0, and the
        // container's duration is used instead.
        if (probeDuration <= 0)
            probeDuration = probe.value("format").toObject().value("duration").toString().toDouble();
        // The two may differ by one packet, 1152 / 48000 = 0.024 s for MP3. The extra 1e-6 allows
        // for ffprobe's six decimals.
        EXPECT_NEAR(reader->duration().seconds(), probeDuration, F / 48000.0 + 1e-6);
        reader->initReading();
        int n = 0;
        while (SampleBufferRef b = reader->nextSampleBufferForTrackIndex(nullptr)) {
            // Stops the test at the first buffer too many, which has no packet to be compared
            // with.
            ASSERT_LT(n, packets.size());
            EXPECT_EQ(b->numSamples(), 1);
            // ffprobe writes sizes as JSON strings, so they have to go through toString before
            // toInt.
            EXPECT_EQ(bufferBytes(b).size(), packets.at(n).toObject().value("size").toString().toInt()) << n;
            ++n;
        }
        EXPECT_EQ(n, packets.size());

        // Builds the text ffprobe prints for a hash, the algorithm's name and then lowercase hex
        // digits, so the two can be compared as strings.
        const auto md5 = [](const SampleBufferRef& b) {
            return ("MD5:" + QCryptographicHash::hash(bufferBytes(b), QCryptographicHash::Md5).toHex())
                .toStdString();
        };
        // Pairs of a position in packets and the packet expected there. The nearest packet wins
        // and a tie goes to the earlier one: 1.5 gives 1 and 10.5 gives 10, while 1.6 goes up to 2
        // and 0.2 down to 0. For MP3 the first seek is to 1.5 * 1152 / 48000 = 0.036 s.
        for (const auto& [at, packet] : {std::pair{1.5, 1}, {1.6, 2}, {10.5, 10}, {0.2, 0}}) {
            reader->seekToTime(at * F / 48000.0, true, false);
            EXPECT_EQ(reader->nextReadStartingPacket(), packet) << at;
            EXPECT_EQ(md5(reader->nextSampleBufferForTrackIndex(nullptr)),
                      packets.at(packet).toObject().value("data_hash").toString().toStdString())
                << at;
        }
    }
}

// Runs on one PCM and one compressed file, since a seek counts in sample frames in the first and
// in packets in the second.
TEST(QLNAudioAssetReader, TimesBeyondTheFileLandAtItsEnds)
{
    QTemporaryDir dir;
    const QStringList tone{"-f", "lavfi", "-i", "sine=f=440:r=48000:d=0.5", "-ac", "2"};
    for (const auto& [name, codec] : {std::pair{"a.wav", "pcm_s16le"}, {"b.mp3", "libmp3lame"}}) {
        SCOPED_TRACE(name);
        const QString path = mediatest::makeFixture(dir, name, tone + QStringList{"-c:a", codec});
        ASSERT_FALSE(path.isEmpty());
        auto reader = loadedAudioReader(path);
        ASSERT_TRUE(reader->isValid());
        reader->initReading();
        // The buffers at 0 s and at 0.2 s are kept as references for the seeks below. Both must
        // hold data, or a seek that delivered nothing could pass as equal.
        const QByteArray first = bufferBytes(reader->nextSampleBufferForTrackIndex(nullptr));
        ASSERT_FALSE(first.isEmpty());
        reader->seekToTime(0.2, true, false);
        const QByteArray at = bufferBytes(reader->nextSampleBufferForTrackIndex(nullptr));
        ASSERT_FALSE(at.isEmpty());

        const double d = reader->duration().seconds();
        // Besides a plain overshoot, these are times whose position does not fit an integer. 1e15
        // s at 48000 Hz is 4.8e19 frames, above the 9.2e18 a signed 64-bit number holds, and
        // converting such a double is undefined in C++. The limit therefore has to be applied
        // before the conversion.
        for (double past : {1e300, d + 5, 1e15, std::numeric_limits<double>::infinity()}) {
            reader->seekToTime(past, true, false);
            EXPECT_FALSE(reader->nextSampleBufferForTrackIndex(nullptr)) << past;
        }
        // Times before the start give the first buffer, also right after the seeks past the end.
        for (double before : {-1e300, -5.0, -std::numeric_limits<double>::infinity()}) {
            reader->seekToTime(before, true, false);
            EXPECT_EQ(bufferBytes(reader->nextSampleBufferForTrackIndex(nullptr)), first) << before;
        }
        // NaN is no time: reading goes on from where it was.
        reader->seekToTime(0.2, true, false);
        // Comparisons with NaN are false, so limiting a time to the file's range does not by
        // itself catch it. The seek to 0.2 s just before sets a known position, and the next
        // buffer must still be the one from there.
        reader->seekToTime(std::numeric_limits<double>::quiet_NaN(), true, false);
        EXPECT_EQ(bufferBytes(reader->nextSampleBufferForTrackIndex(nullptr)), at);
    }
}

TEST(QLNAudioAssetReader, ArtworkIsTheFrontCoverAsJPEG)
{
    QTemporaryDir dir;
    // The two pictures differ in size as well as in format, so the result shows which one was
    // used.
    const QString jpeg =
        mediatest::makeFixture(dir, "cover.jpg", {"-f", "lavfi", "-i", "testsrc=s=96x64", "-frames:v", "1"});
    const QString png =
        mediatest::makeFixture(dir, "cover.png", {"-f", "lavfi", "-i", "testsrc=s=80x60", "-frames:v", "1"});
    const QStringList tone{"-f", "lavfi", "-i", "sine=d=0.3"};
    // Input 0 is the tone and the pictures are inputs 1 and up, mapped in the same order, so
    // roles[i] belongs to pictures[i]. The pictures are copied, not encoded again. For MP4 the
    // disposition makes the picture a cover instead of a video track; for MP3 the comment text
    // sets the picture type in the ID3 tag.
    const auto withPictures = [&](const QString& name, const QStringList& pictures,
                                  const QStringList& roles) {
        QStringList args = tone;
        for (const QString& p : pictures)
            args << "-i" << p;
        args << "-map"
             << "0";
        for (int i = 0; i < pictures.size(); ++i)
            args << "-map" << QString::number(i + 1);
        args << "-c:a" << (name.endsWith("m4a") ? "aac" : "libmp3lame") << "-c:v"
             << "copy";
        if (name.endsWith("m4a"))
            args << "-disposition:v"
                 << "attached_pic";
        else
            args << "-id3v2_version"
                 << "3";
        for (int i = 0; i < roles.size(); ++i)
            args << QStringLiteral("-metadata:s:v:%1").arg(i) << "comment=" + roles[i];
        return mediatest::makeFixture(dir, name, args);
    };

    // A JPEG front cover comes back as mutagen reads it.
    const QString mp3 = withPictures("jpeg.mp3", {png, jpeg}, {"Other", "Cover (front)"});
    ASSERT_FALSE(mp3.isEmpty());
    // The front cover is picture type 3 in ID3. It is printed as hex because raw picture bytes
    // would not survive print and trimmed.
    const QByteArray mutagen =
        QByteArray::fromHex(python("import sys,mutagen.id3 as m\n"
                                   "t=m.ID3(sys.argv[1])\n"
                                   "print([f for f in t.getall('APIC') if f.type==3][0].data.hex())",
                                   {mp3})
                                .trimmed());
    ASSERT_FALSE(mutagen.isEmpty());
    auto reader = loadedAudioReader(mp3);
    ASSERT_TRUE(reader->isValid());
    // The front cover is the second picture here, so taking the first would return the PNG. Equal
    // bytes also mean that a JPEG is passed on as stored, without encoding it again.
    EXPECT_TRUE(reader->artwork() == mutagen);

    // A PNG cover of an MP4 file comes back as a JPEG that PIL opens at its size.
    const QString m4a = withPictures("png.m4a", {png}, {});
    ASSERT_FALSE(m4a.isEmpty());
    const QByteArray converted = loadedAudioReader(m4a)->artwork();
    // Keeps the two index accesses below within the array. FF D8 are the bytes every JPEG starts
    // with.
    ASSERT_GT(converted.size(), 2);
    EXPECT_EQ(uint8_t(converted[0]), 0xFF);
    EXPECT_EQ(uint8_t(converted[1]), 0xD8);
    QFile out(dir.filePath("converted.jpg"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(converted);
    // Closing writes out buffered data before Python opens the file.
    out.close();
    EXPECT_EQ(python("import sys\nfrom PIL import "
                     "Image\ni=Image.open(sys.argv[1])\nprint(i.format,i.size[0],i.size[1])",
                     {out.fileName()})
                  .trimmed(),
              QByteArray("JPEG 80 60"));

    // Several pictures, none the front cover: none.
    const QString back = withPictures("back.mp3", {jpeg, png}, {"Cover (back)", "Other"});
    ASSERT_FALSE(back.isEmpty());
    // Unlike the MP4 file, whose one picture counts as the cover without a role, this file gives
    // no ground to choose between its two, and the reader must not guess.
    EXPECT_TRUE(loadedAudioReader(back)->artwork().isEmpty());
}

TEST(QLNAudioAssetReader, BadFilesAreRefusedOrReadWithoutArtwork)
{
    QTemporaryDir dir;
    QFile noise(dir.filePath("noise.wav"));
    ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
    QByteArray bytes(64 * 1024, '\0');
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator gen(7);
    for (char& b : bytes)
        b = char(gen.bounded(256));
    noise.write(bytes);
    noise.close();
    auto reader = loadedAudioReader(noise.fileName());
    EXPECT_FALSE(reader->isValid());
    EXPECT_EQ(reader->validationError(), 10);
    // Asking a refused reader for a buffer, even without initReading, must simply give none.
    EXPECT_EQ(reader->nextSampleBufferForTrackIndex(nullptr), nullptr);

    // A format without a fixed number of frames per packet cannot be counted in packets.
    const QString ogg =
        mediatest::makeFixture(dir, "a.ogg", {"-f", "lavfi", "-i", "sine=d=0.3", "-c:a", "libvorbis"});
    ASSERT_FALSE(ogg.isEmpty());
    // The class takes the file by its URL, so the refusal below comes from loading it, not from
    // this first test.
    ASSERT_TRUE(QLNAudioAssetReader::canOpenAssetWithMediaURL(QUrl::fromLocalFile(ogg)));
    reader = loadedAudioReader(ogg);
    EXPECT_FALSE(reader->isValid());
    EXPECT_EQ(reader->validationError(), 10);
    reader->seekToTime(0.1, true, false); // no packet arithmetic on a refused file
    EXPECT_EQ(reader->nextSampleBufferForTrackIndex(nullptr), nullptr);

    // A sound description claiming 16711682 channels: refused, before a buffer of 1920 frames of
    // them (96 GB) is asked for.
    const QString caf = mediatest::makeFixture(
        dir, "many.caf", {"-f", "lavfi", "-i", "sine=d=0.2", "-c:a", "pcm_s24le", "-f", "caf"});
    ASSERT_FALSE(caf.isEmpty());
    {
        QFile f(caf);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const qsizetype desc = f.readAll().indexOf("desc");
        // indexOf gives -1 when the chunk is not found, and the file's own header comes before it,
        // so a valid position is above 0.
        ASSERT_GT(desc, 0);
        // The chunk's size, then sample rate, format, flags, bytes and frames per packet.
        ASSERT_TRUE(f.seek(desc + 4 + 8 + 8 + 4 * 4));
        // The seek went 36 bytes past the start of "desc", to the channel count. CAF numbers are
        // big endian, so these bytes read as 0x00ff0002 = 16711682. The file is closed at the end
        // of the block, so the change is on disk before the reader opens it.
        ASSERT_EQ(f.write(QByteArray::fromHex("00ff0002")), 4);
    }
    reader = loadedAudioReader(caf);
    EXPECT_FALSE(reader->isValid());
    EXPECT_EQ(reader->validationError(), 10);
    // Starting to read a refused file must do no harm, and it must not turn the refusal into
    // buffers either.
    reader->initReading();
    EXPECT_EQ(reader->nextSampleBufferForTrackIndex(nullptr), nullptr);

    // An ID3 tag whose picture frame claims more bytes than the tag holds.
    const QString mp3 = mediatest::makeFixture(
        dir, "plain.mp3", {"-f", "lavfi", "-i", "sine=d=0.5", "-write_xing", "0", "-id3v2_version", "0"});
    ASSERT_FALSE(mp3.isEmpty());
    QFile plain(mp3);
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    // The fixture was written without an ID3 tag and without a Xing header, so the hand-made tag
    // can be put straight in front of it.
    const QByteArray audio = plain.readAll();
    // Text encoding, MIME type, picture type 3 and an empty description make 14 bytes. The lengths
    // are given because the data holds zero bytes, at which a plain C string would end. With the
    // picture's 44 bytes the frame's content is 58.
    QByteArray frame =
        QByteArray("\0image/jpeg\0\x03\0", 14) + QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(40, 'j');
    QByteArray tag("ID3\x03\x00\x00", 6);
    const int tagSize = 10 + frame.size();
    // ID3 stores the tag size in four bytes of seven bits each, highest first. 10 + 58 = 68
    // becomes 00 00 00 44, so the tag's own size is true and only the frame's is not.
    for (int shift : {21, 14, 7, 0})
        tag.append(char((tagSize >> shift) & 0x7F));
    tag += QByteArray("APIC\x00\x10\x00\x00\x00\x00", 10) + frame; // claims 1 MiB
    QFile lying(dir.filePath("lying.mp3"));
    ASSERT_TRUE(lying.open(QIODevice::WriteOnly));
    lying.write(tag + audio);
    lying.close();
    reader = loadedAudioReader(lying.fileName());
    EXPECT_TRUE(reader->artwork().isEmpty());
    reader->initReading();
    int n = 0;
    // The bound ends the loop even if the reader never ran out of buffers.
    while (reader->nextSampleBufferForTrackIndex(nullptr) && n < 10000)
        ++n;
    // The bad picture costs only the artwork; the sound behind the tag must still be read.
    EXPECT_GT(n, 0);
}

TEST(QLNAudioAssetReader, ClassTestAndFixedAnswers)
{
    QTemporaryDir dir;
    // Both files exist and can be opened, so they are not turned down for being missing.
    for (const char* name : {"a.m4p", "a.txt"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        EXPECT_FALSE(QLNAudioAssetReader::canOpenAssetWithMediaURL(QUrl::fromLocalFile(f.fileName())))
            << name;
    }
    // This reader is never loaded and no a.wav was written to the folder, so the answers below
    // cannot come from a file.
    QLNAudioAssetReader r(QUrl::fromLocalFile(dir.filePath("a.wav")), {});
    EXPECT_EQ(r.duration(), MediaTime::make(0, 48000));
    EXPECT_EQ(r.frameDuration(), MediaTime::make(1, 25));
    // The frame rate is the inverse of the frame duration: 1001/30000 gives exactly 30000/1001 as
    // a fraction and about 29.97 as a double, hence the tolerance on the latter.
    EXPECT_TRUE(r.setFrameDuration(MediaTime::make(1001, 30000)));
    EXPECT_NEAR(r.framerate(), 29.97, 0.001);
    EXPECT_EQ(r.frameRateAsCMTime(), MediaTime::make(30000, 1001));
    EXPECT_EQ(r.numberOfAudioTracks(), 1);
    EXPECT_EQ(r.fieldOrder(), 1);
    EXPECT_TRUE(r.isIFrameOnlyCodec());
}

TEST(QLNAudioAssetReader, LoadsOnItsQueueOnceThroughTheFactory)
{
    QTemporaryDir dir;
    const QString wav = mediatest::makeFixture(dir, "a.wav", {"-f", "lavfi", "-i", "sine=d=0.2"});
    ASSERT_FALSE(wav.isEmpty());
    auto reader = QLNAssetReader::assetReaderWithMediaURL(QUrl::fromLocalFile(wav), QStringLiteral("sound"));
    ASSERT_TRUE(dynamic_cast<QLNAudioAssetReader*>(reader.get()));
    // The callback runs on another queue. Waiting for it keeps label and done alive while it uses
    // them, and makes the label it wrote visible here.
    std::binary_semaphore done(0);
    QString label;
    reader->loadInfoWithMetadata(false, [&] {
        label = dispatch::currentQueueLabel();
        done.release();
    });
    done.acquire();
    EXPECT_EQ(label, QStringLiteral("com.quillonmedia.loadInfoQueue"));
    EXPECT_TRUE(reader->isValid());
    // A plain bool is enough this time: the second call runs its callback before it returns, so
    // there is nothing to wait for.
    bool again = false;
    reader->loadInfoWithMetadata(false, [&] { again = true; }); // already loaded: at once, here
    EXPECT_TRUE(again);
}
