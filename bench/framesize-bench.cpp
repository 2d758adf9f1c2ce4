// Measures the largest compressed frame of each ProRes code and picture size through both of the
// ProRes encoder's FFmpeg encoders, with its settings: the fast one ("prores") and the
// rate-controlled one ("prores_ks") that re-encodes a frame above the bound. Worst-case pictures:
// uniform noise in video range and in full range in every plane, and a one-pixel checkerboard,
// progressive and, for the interlaced sizes, coded as fields.
//   figure max_frame_fast_<code>_<w>x<h> <bytes> bytes
//   figure max_frame_ratecontrolled_<code>_<w>x<h> <bytes> bytes
//   figure bound_<code>_<w>x<h> <bytes> bytes
// The bound is the smaller maximum plus 10%, rounded up to 4 KiB: every frame fits it, either
// from the fast encoder or after the re-encode. The growing file gives each frame a slot of the
// bound, so it is kept as small as that guarantee allows. --write FILE writes the
// "MaxFrameSizes" list of the bounds.
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/version.h>
}

#include "bench/BenchOptions.h"
#include "platform/media/FFmpeg.h"
#include "recorder/encoders/QLNProResEncoder.h"

namespace
{

// Reaches the settings the encoder gives its compression session.
class SettingsProbe : public QLNProResEncoder
{
public:
    using QLNProResEncoder::compressionSettings;
};

struct Code {
    const char* fourcc;
    FourCharCode codec;    // the encoder's settings of this code
    int profile;           // FF_PROFILE_UNKNOWN: the encoder's own
    const char* ksProfile; // the re-encode's profile option, as the encoder gives it
};

// 4444 XQ is not one of the encoder's codes; FFmpeg's encoders make it with the 4444 settings
// and their own profile, so the list covers it for readers that ask.
const Code kCodes[] = {
    {"apco", kQLNCodecProRes422Proxy, FF_PROFILE_UNKNOWN, "proxy"},
    {"apcs", kQLNCodecProRes422LT, FF_PROFILE_UNKNOWN, "lt"},
    {"apcn", kQLNCodecProRes422, FF_PROFILE_UNKNOWN, "standard"},
    {"apch", kQLNCodecProRes422HQ, FF_PROFILE_UNKNOWN, "hq"},
    {"ap4h", kQLNCodecProRes4444, FF_PROFILE_UNKNOWN, "4444"},
    {"ap4x", kQLNCodecProRes4444, FF_PROFILE_PRORES_XQ, "4444xq"},
};

enum class Encoder { Fast, RateControlled };

struct Size {
    int width, height;
    bool interlaced; // also recorded as fields
};
const Size kSizes[] = {
    {720, 486, true}, {720, 576, true}, {1280, 720, false}, {1920, 1080, true}, {3840, 2160, false}};

enum class Picture { VideoRangeNoise, FullRangeNoise, Checkerboard };
constexpr int kNoiseSeeds = 2;

void fill(AVFrame* f, Picture kind, uint32_t seed)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    std::mt19937 rng(seed);
    for (int plane = 0; plane < d->nb_components; ++plane) {
        const int w = plane == 0 ? f->width : AV_CEIL_RSHIFT(f->width, d->log2_chroma_w);
        const int h = plane == 0 ? f->height : AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
        const int lo = kind == Picture::VideoRangeNoise ? 64 : 0;
        const int hi = kind == Picture::VideoRangeNoise ? (plane == 0 ? 940 : 960) : 1023;
        std::uniform_int_distribution<int> value(lo, hi);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(f->data[plane] + ptrdiff_t(y) * f->linesize[plane]);
            for (int x = 0; x < w; ++x)
                row[x] = kind == Picture::Checkerboard ? uint16_t(((x + y + plane) & 1) ? 1023 : 0)
                                                       : uint16_t(value(rng));
        }
    }
}

// The largest packet of the pictures through one session; 0 when the encoder cannot be opened.
int64_t measure(const Code& code, const Size& size, int64_t fieldDominance, Encoder encoder, int noiseSeeds,
                QString* error)
{
    SettingsProbe probe;
    probe.setSettingsDictionary({{QStringLiteral("codec"), uint(code.codec)}});
    QLNCompressionSession::Settings s = probe.compressionSettings();
    s.width = size.width;
    s.height = size.height;
    s.fieldDominance = fieldDominance;
    s.codeFields = true;
    if (code.profile != FF_PROFILE_UNKNOWN)
        s.profile = code.profile;
    if (encoder == Encoder::RateControlled) {
        // The re-encode session of QLNProResEncoder::createCompressionSession.
        s.encoderName = "prores_ks";
        s.threadCount = QLNProResEncoder::kFallbackSliceThreads;
        s.threadType = FF_THREAD_SLICE;
        s.options = {{"profile", code.ksProfile}};
    }

    int64_t largest = 0;
    QLNCompressionSession session;
    if (!session.open(
            s,
            [&](const QLNCompressionSession::Output& out) {
                largest = std::max<int64_t>(largest, out.packet->size);
            },
            error))
        return 0;
    AVFramePtr frame = makeAVFrame();
    frame->format = s.pixelFormat;
    frame->width = size.width;
    frame->height = size.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        *error = QStringLiteral("no frame memory");
        return 0;
    }
    int64_t n = 0;
    auto encode = [&](Picture kind, uint32_t seed) {
        if (av_frame_make_writable(frame.get()) < 0)
            return false;
        fill(frame.get(), kind, seed);
        const SampleTimingInfo timing{MediaTime::make(1, 25), MediaTime::make(n, 25), MediaTime::make(n, 25)};
        ++n;
        return session.encodeConvertedFrame(frame.get(), timing, true, error) == 0;
    };
    for (uint32_t seed = 1; seed <= uint32_t(noiseSeeds); ++seed)
        if (!encode(Picture::VideoRangeNoise, seed) || !encode(Picture::FullRangeNoise, seed + 100))
            return 0;
    if (!encode(Picture::Checkerboard, 0) || session.completeFrames(error) != 0)
        return 0;
    return largest;
}

int64_t boundFor(int64_t fastMax, int64_t rateControlledMax)
{
    const int64_t largest = std::min(fastMax, rateControlledMax);
    const int64_t withMargin = (largest * 11 + 9) / 10;
    return (withMargin + 4095) / 4096 * 4096;
}

QString plist(const std::map<QString, int64_t>& bounds)
{
    QString text =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<!--\n"
            "  Largest compressed ProRes frame, in bytes, per codec and picture size, that the ProRes "
            "encoder\n"
            "  guarantees: the growing file gives every frame a slot of this size. A frame of the fast\n"
            "  encoder (prores) that fits is kept, a larger one is encoded again with the rate-controlled\n"
            "  one (prores_ks), so the bound needs to cover only the smaller of the two encoders' largest\n"
            "  frames. Keys: \"<codec four-character code> <width>x<height>\" with the codes apco (Proxy),\n"
            "  apcs (LT), apcn (422), apch (422 HQ), ap4h (4444), ap4x (4444 XQ).\n"
            "  Measured with bench/framesize-bench.cpp and its write option, FFmpeg %1: both encoders\n"
            "  with the ProRes encoder's settings (4444 XQ: the 4444 settings with the XQ profile) on\n"
            "  uniform noise in video range and in full range in every plane and on a one-pixel\n"
            "  checkerboard, progressive and, at 720x486, 720x576 and 1920x1080, coded as fields; the\n"
            "  smaller of the two largest frames plus 10%, rounded up to 4 KiB.\n"
            "-->\n"
            "<plist version=\"1.0\">\n<dict>\n")
            .arg(QString::fromLatin1(av_version_info()));
    for (const auto& [key, value] : bounds)
        text += QStringLiteral("\t<key>%1</key>\n\t<integer>%2</integer>\n").arg(key).arg(value);
    text += QStringLiteral("</dict>\n</plist>\n");
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    std::string write;
    if (const int status = bench::parseOptions(
            argc, argv,
            "The largest compressed frame of each ProRes code and size through both encoders, and the bound.",
            {{"--write", "FILE", "write the \"MaxFrameSizes\" list of the bounds to FILE", &write}});
        status >= 0)
        return status;
    QCoreApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    const QString output = QString::fromStdString(write);

    std::map<QString, int64_t> bounds;
    int status = 0;
    for (const Code& code : kCodes) {
        for (const Size& size : kSizes) {
            int64_t largest[2] = {0, 0};
            for (Encoder encoder : {Encoder::Fast, Encoder::RateControlled}) {
                // The rate-controlled encoder is slow at 4K: one noise picture of each range there.
                const int seeds = encoder == Encoder::RateControlled && size.width > 1920 ? 1 : kNoiseSeeds;
                for (int64_t dominance : {int64_t(3), int64_t(2), int64_t(1)}) {
                    if (dominance != 3 && !size.interlaced)
                        continue;
                    QString error;
                    const int64_t bytes = measure(code, size, dominance, encoder, seeds, &error);
                    if (bytes <= 0) {
                        std::fprintf(stderr, "%s %dx%d %s: %s\n", code.fourcc, size.width, size.height,
                                     encoder == Encoder::Fast ? "fast" : "rate-controlled",
                                     qPrintable(error));
                        status = 1;
                    }
                    int64_t& slot = largest[encoder == Encoder::Fast ? 0 : 1];
                    slot = std::max(slot, bytes);
                }
            }
            const int64_t bound = boundFor(largest[0], largest[1]);
            std::printf("figure max_frame_fast_%s_%dx%d %lld bytes\n", code.fourcc, size.width, size.height,
                        static_cast<long long>(largest[0]));
            std::printf("figure max_frame_ratecontrolled_%s_%dx%d %lld bytes\n", code.fourcc, size.width,
                        size.height, static_cast<long long>(largest[1]));
            std::printf("figure bound_%s_%dx%d %lld bytes\n", code.fourcc, size.width, size.height,
                        static_cast<long long>(bound));
            std::fflush(stdout);
            bounds[QStringLiteral("%1 %2x%3")
                       .arg(QLatin1String(code.fourcc))
                       .arg(size.width)
                       .arg(size.height)] = bound;
        }
    }
    if (!output.isEmpty()) {
        if (status != 0) {
            std::fprintf(stderr, "not writing %s: some sizes were not measured\n", qPrintable(output));
            return status;
        }
        QFile file(output);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(plist(bounds).toUtf8()) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
            return 1;
        }
    }
    return status;
}
