// The still-image reader against PIL: subtypes and sizes of the five common formats, the drawn
// frame against PIL's resize, the even-width buffer, EXIF entries against getexif(), the
// class test, the single sample, and files it must refuse.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <semaphore>

#include "media/decoders/tests/PixelCompare.h"
#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "media/readers/QLNImageAssetReader.h"

extern "C" {
#include <libexif/exif-tag.h>
}

namespace
{

class TestImageReader : public QLNImageAssetReader
{
public:
    explicit TestImageReader(const QString& path)
        : QLNImageAssetReader(QUrl::fromLocalFile(path), QStringLiteral("still"))
    {
    }
    void logMessage(const QString& text, int64_t level, bool) const override
    {
        lines << text;
        EXPECT_EQ(level, 1);
    }
    mutable QStringList lines;

    // The load on its own queue, waited for.
    void load(bool metadata = false)
    {
        std::binary_semaphore done(0);
        int calls = 0;
        loadInfoWithMetadata(metadata, [&] {
            ++calls;
            done.release();
        });
        ASSERT_TRUE(done.try_acquire_for(std::chrono::seconds(30)));
        EXPECT_EQ(calls, 1);
    }
};

// Builds the stills from one ffmpeg test picture and writes PIL's view of them: each format's
// pixels resized to 1280x720 (RGB bytes) and the JPEG's EXIF entries as JSON.
const char* kFixtureScript = R"(
import sys, json
from PIL import Image, TiffImagePlugin
d = sys.argv[1]
base = Image.open(d + "/base.png").convert("RGB")
exif = Image.Exif()
exif[0x010f] = "Quillon"
R = TiffImagePlugin.IFDRational
exif[0x8769] = {0x829a: R(1, 250), 0x829d: R(28, 10), 0x8827: 400, 0x9003: "2024:05:06 07:08:09",
                0x9000: b"0232", 0xa002: 800, 0xa434: "Lens 50mm", 0xa431: "SN123",
                0x9204: R(-1, 3)}
base.save(d + "/still.jpg", quality=95, exif=exif)
base.save(d + "/still.png")
base.save(d + "/still.tiff")
base.quantize(256).save(d + "/still.gif")
base.save(d + "/still.bmp")
base.resize((1919, 1080)).save(d + "/wide.png")
for ext in ["jpg", "png", "tiff", "gif", "bmp"]:
    Image.open(d + "/still." + ext).convert("RGB").resize((1280, 720)).save(d + "/ref-" + ext + ".ppm")
Image.open(d + "/wide.png").convert("RGB").save(d + "/ref-wide.ppm")
def plain(v):
    if isinstance(v, bytes): return {"bytes": v.hex()}
    if isinstance(v, tuple): return [plain(x) for x in v]
    if isinstance(v, TiffImagePlugin.IFDRational): return float(v)
    return v
ifd = Image.open(d + "/still.jpg").getexif().get_ifd(0x8769)
json.dump({str(k): plain(v) for k, v in ifd.items()}, open(d + "/exif.json", "w"))
)";

struct Fixtures {
    QTemporaryDir dir;
    bool ok = false;
    QString path(const QString& name) const { return dir.filePath(name); }
};

const Fixtures& fixtures()
{
    static Fixtures* f = [] {
        auto* made = new Fixtures;
        made->ok = !mediatest::makeFixture(made->dir, QStringLiteral("base.png"),
                                           {"-f", "lavfi", "-i", "testsrc2=size=800x600", "-frames:v", "1"})
                        .isEmpty() &&
                   mediatest::runTool(QStringLiteral("/usr/bin/python3"),
                                      {"-c", QString::fromLatin1(kFixtureScript), made->dir.path()});
        return made;
    }();
    return *f;
}

// A binary PPM's RGB bytes.
QByteArray ppmPixels(const QString& path, int* width, int* height)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    const QList<QByteArray> head = all.left(64).split('\n');
    if (head.size() < 4 || head[0] != "P6")
        return {};
    const QList<QByteArray> size = head[1].split(' ');
    *width = size.value(0).toInt();
    *height = size.value(1).toInt();
    const qsizetype offset = head[0].size() + head[1].size() + head[2].size() + 3;
    return all.mid(offset, qsizetype(*width) * *height * 3);
}

// The drawn frame's R, G, B bytes over width x height (A, R, G, B in memory).
QByteArray argbPixels(const PixelBuffer& b, int width, int height)
{
    QByteArray out;
    out.reserve(qsizetype(width) * height * 3);
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = b.baseAddress() + size_t(r) * b.bytesPerRow();
        for (int x = 0; x < width; ++x)
            out.append(reinterpret_cast<const char*>(row + 4 * x + 1), 3);
    }
    return out;
}

} // namespace

// Each format: its subtype and size, then a 1280x720 draw of the 4:3 picture (stretched to
// 16:9) that looks like PIL's resize of the same file, opaque, timed as one frame.
TEST(QLNImageAssetReader, StillsDrawLikePIL)
{
    const Fixtures& f = fixtures();
    ASSERT_TRUE(f.ok);
    struct Case {
        const char* ext;
        const char* subtype;
    };
    for (const Case& c : {Case{"jpg", "jpeg"}, Case{"png", "png "}, Case{"tiff", "tiff"}, Case{"gif", "gif "},
                          Case{"bmp", "bmp "}}) {
        SCOPED_TRACE(c.ext);
        const QString file = f.path(QStringLiteral("still.%1").arg(c.ext));
        EXPECT_TRUE(QLNImageAssetReader::canOpenAssetWithMediaURL(QUrl::fromLocalFile(file)));
        TestImageReader reader(file);
        reader.load();
        ASSERT_TRUE(reader.isValid()) << reader.validationError();
        EXPECT_EQ(reader.assetType(), QLNAssetTypeImage);
        EXPECT_EQ(reader.videoFormatDescription()->mediaSubType(),
                  fourCCFromString(QString::fromLatin1(c.subtype)));
        EXPECT_EQ(reader.videoFormatDescription()->dimensions(), (VideoDimensions{800, 600}));
        EXPECT_EQ(reader.displaySize(), QSizeF(800, 600));

        reader.setFrameDuration(MediaTime::make(1001, 30000));
        reader.setDesiredDimensions(1280, 720);
        reader.setDuration(MediaTime::make(10, 1));
        const SampleBufferRef sample = reader.nextSampleBufferForTrackIndex(nullptr);
        ASSERT_TRUE(sample) << reader.lines.join('\n').toStdString();
        const PixelBuffer& pixels = *sample->imageBuffer();
        EXPECT_EQ(pixels.pixelFormatType(), kCVPixelFormatType_32ARGB);
        ASSERT_EQ(pixels.width(), 1280);
        ASSERT_EQ(pixels.height(), 720);
        EXPECT_EQ(sample->duration(), MediaTime::make(1001, 30000));
        EXPECT_EQ(sample->presentationTimeStamp(), MediaTime::make(0, 1));
        EXPECT_EQ(pixels.baseAddress()[0], 0xff); // alpha first
        int w = 0, h = 0;
        const QByteArray ref = ppmPixels(f.path(QStringLiteral("ref-%1.ppm").arg(c.ext)), &w, &h);
        ASSERT_EQ(w, 1280);
        EXPECT_GE(pixeltest::psnr(argbPixels(pixels, 1280, 720), ref), 35.0);
    }
}

// 1919 wide, no size asked: a 1920-wide buffer, the picture drawn 1919 wide as PIL reads it,
// the spare column cleared; one sample, then none, then the same one after a new load.
TEST(QLNImageAssetReader, OddWidthDrawsIntoAnEvenBufferOnce)
{
    const Fixtures& f = fixtures();
    ASSERT_TRUE(f.ok);
    TestImageReader reader(f.path(QStringLiteral("wide.png")));
    reader.load();
    ASSERT_TRUE(reader.isValid());
    const SampleBufferRef sample = reader.nextSampleBufferForTrackIndex(nullptr);
    ASSERT_TRUE(sample);
    const PixelBuffer& pixels = *sample->imageBuffer();
    EXPECT_EQ(pixels.width(), 1920);
    EXPECT_EQ(pixels.height(), 1080);
    EXPECT_EQ(reader.desiredDimensions(), (VideoDimensions{1919, 1080}));
    int w = 0, h = 0;
    const QByteArray ref = ppmPixels(f.path(QStringLiteral("ref-wide.ppm")), &w, &h);
    EXPECT_EQ(argbPixels(pixels, 1919, 1080), ref);
    for (int r = 0; r < 1080; ++r) {
        uint32_t last;
        std::memcpy(&last, pixels.baseAddress() + size_t(r) * pixels.bytesPerRow() + 1919 * 4, 4);
        ASSERT_EQ(last, 0u) << r;
    }
    EXPECT_FALSE(reader.nextSampleBufferForTrackIndex(nullptr));
    reader.load();
    EXPECT_EQ(reader.nextSampleBufferForTrackIndex(nullptr), sample);
}

// The JPEG's EXIF entries, EXIF and auxiliary merged, equal PIL's getexif() of its EXIF IFD.
TEST(QLNImageAssetReader, ExifEqualsPIL)
{
    const Fixtures& f = fixtures();
    ASSERT_TRUE(f.ok);
    TestImageReader reader(f.path(QStringLiteral("still.jpg")));
    reader.load(true);
    ASSERT_TRUE(reader.isValid());
    const QVariantMap ours = reader.metadata();
    QFile json(f.path(QStringLiteral("exif.json")));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject theirs = QJsonDocument::fromJson(json.readAll()).object();
    ASSERT_EQ(theirs.size(), 9);
    EXPECT_EQ(ours.size(), theirs.size()) << QStringList(ours.keys()).join(',').toStdString();
    for (auto it = theirs.begin(); it != theirs.end(); ++it) {
        const char* name = exif_tag_get_name_in_ifd(ExifTag(it.key().toInt()), EXIF_IFD_EXIF);
        ASSERT_TRUE(name) << it.key().toStdString();
        SCOPED_TRACE(name);
        const QVariant v = ours.value(QString::fromLatin1(name));
        const QJsonValue p = it.value();
        if (p.isString())
            EXPECT_EQ(v.toString(), p.toString());
        else if (p.isObject())
            EXPECT_EQ(v.toByteArray().toHex(),
                      p.toObject().value(QStringLiteral("bytes")).toString().toLatin1());
        else
            EXPECT_NEAR(v.toDouble(), p.toDouble(), 1e-9);
    }
    EXPECT_EQ(ours.value(QStringLiteral("LensModel")), QStringLiteral("Lens 50mm"));
}

// Files the reader refuses: not an image by type (class test, with its line), an image name over
// other bytes (code 10), a picture too large to decode (no frame, no huge allocation).
TEST(QLNImageAssetReader, RefusesWhatItCannotDraw)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    const QString fake = dir.filePath(QStringLiteral("fake.png"));
    const QString huge = dir.filePath(QStringLiteral("huge.png"));
    for (const QString& p : {text, fake}) {
        QFile out(p);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("just some words, not a picture\n");
    }
    // A PNG whose header says 40000x40000, with a few bytes of picture.
    ASSERT_TRUE(mediatest::runTool(
        QStringLiteral("/usr/bin/python3"),
        {"-c",
         "import sys, struct, zlib\n"
         "def chunk(t, b): return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b))\n"
         "ihdr = struct.pack('>IIBBBBB', 40000, 40000, 8, 2, 0, 0, 0)\n"
         "data = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(b'\\0' * "
         "64))"
         " + chunk(b'IEND', b'')\n"
         "open(sys.argv[1], 'wb').write(data)\n",
         huge}));

    EXPECT_FALSE(QLNImageAssetReader::canOpenAssetWithMediaURL(QUrl::fromLocalFile(text)));

    TestImageReader notAnImage(fake);
    notAnImage.load();
    EXPECT_FALSE(notAnImage.isValid());
    EXPECT_EQ(notAnImage.validationError(), 10);

    TestImageReader tooLarge(huge);
    tooLarge.load();
    EXPECT_FALSE(tooLarge.isValid());
    EXPECT_EQ(tooLarge.validationError(), 24);
    EXPECT_EQ(tooLarge.imageWidth(), 40000);
    tooLarge.setDesiredDimensions(640, 360);
    EXPECT_FALSE(tooLarge.nextSampleBufferForTrackIndex(nullptr));
    ASSERT_EQ(tooLarge.lines.size(), 1);
    EXPECT_TRUE(
        tooLarge.lines[0].startsWith(QStringLiteral("QLNImageAssetReader: Error: Unable to read image")));
}

// The still's duration follows the playlist to the frame, not to whole seconds; out point with it.
TEST(QLNImageAssetReader, PlaybackDurationKeepsFractions)
{
    TestImageReader reader(QStringLiteral("/nonexistent/still.png"));
    EXPECT_EQ(reader.framerate(), 25.0);
    EXPECT_EQ(reader.frameRateAsCMTime(), MediaTime::make(25, 1));
    reader.updatePlaybackDuration(2.4);
    EXPECT_EQ(reader.duration().seconds(), 2.4);
    EXPECT_EQ(reader.outPoint(), reader.duration());
    reader.updatePlaybackDuration(4.0);
    EXPECT_EQ(reader.outPoint().seconds(), 4.0);
}

// A cut JPEG and one whose EXIF bytes are scrambled load and read to an answer (a frame or a
// logged failure), never past their bytes.
TEST(QLNImageAssetReader, DamagedFilesEndCleanly)
{
    const Fixtures& f = fixtures();
    ASSERT_TRUE(f.ok);
    QFile original(f.path(QStringLiteral("still.jpg")));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray jpeg = original.readAll();
    QByteArray scrambled = jpeg;
    // Inside the EXIF segment only, past its TIFF header: the entries are garbage, the picture not.
    const qsizetype exif = jpeg.indexOf("Exif");
    ASSERT_GT(exif, 2);
    const qsizetype end = exif - 2 + ((uint8_t(jpeg[exif - 2]) << 8) | uint8_t(jpeg[exif - 1]));
    for (qsizetype i = exif + 16; i < end; i += 3)
        scrambled[i] = char(scrambled[i] ^ (0x5a + i));
    QTemporaryDir dir;
    for (const auto& [name, bytes] : {std::pair{QStringLiteral("cut.jpg"), jpeg.left(jpeg.size() / 2)},
                                      std::pair{QStringLiteral("scrambled.jpg"), scrambled},
                                      std::pair{QStringLiteral("tiny.jpg"), jpeg.left(40)}}) {
        SCOPED_TRACE(name.toStdString());
        QFile out(dir.filePath(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        TestImageReader reader(out.fileName());
        reader.load(true);
        if (!reader.isValid())
            continue;
        reader.setDesiredDimensions(320, 240);
        const SampleBufferRef sample = reader.nextSampleBufferForTrackIndex(nullptr);
        EXPECT_TRUE(sample || !reader.lines.isEmpty());
    }
}
