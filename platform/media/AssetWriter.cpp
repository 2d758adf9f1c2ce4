/*
 * Writes encoded or PCM sample buffers into an MP4, M4V or QuickTime file through libavformat,
 * which reaches the file by the writePacket and seek callbacks. startWriting creates the file and
 * its streams; append checks a sample and passes it to writeSampleLocked, which queues it until
 * writeHeaderLocked has run, because a timecode input must first supply its tag. finishLocked
 * writes the held audio and the trailer, then patches the header in place. The mutex m_lock guards
 * tracks, muxer, file and errors, and methods ending in Locked expect it to be held. The first
 * failure is kept and ends the writing.
 */
#include "platform/media/AssetWriter.h"

#include <QDateTime>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include "platform/foundation/Dispatch.h"
#include "platform/media/FFmpeg.h"
#include "platform/quicktime/QLNQTHeaderPatcher.h"

namespace
{

// A 4-sample writer gives no real interleaving; a second of lead between tracks bounds the
// memory the muxer's interleaving queue holds when one track stalls.
constexpr int64_t kMaxInterleaveDeltaMicroseconds = 1000000;
// Samples held for the header while the timecode tag is not known yet, before writing without it.
constexpr size_t kMaxPendingUntilHeader = 64;
// Size of the buffer between the muxer and writePacket. Bytes wait in it, so a full disk may show
// up only some packets after the one that did not fit.
constexpr int kIOBufferSize = 256 * 1024;

// Guards both test hooks, which are shared by all writers of the process. writePacket calls a hook
// while holding this mutex, so a hook must not install another one: that would lock the mutex
// twice on one thread.
std::mutex& hookLock()
{
    static std::mutex m;
    return m;
}
AssetWriter::WriteHook& writeHookStorage()
{
    static AssetWriter::WriteHook hook;
    return hook;
}
AssetWriter::PathWriteHook& pathHookStorage()
{
    static AssetWriter::PathWriteHook hook;
    return hook;
}

QString descriptionForCode(qint64 code)
{
    switch (code) {
    case AVErrorDiskFull:
        return QStringLiteral("The disk is full");
    case AVErrorFileAlreadyExists:
        return QStringLiteral("The file already exists");
    default:
        return QStringLiteral("The operation could not be completed");
    }
}

Error posixError(int e)
{
    return Error::make(NSPOSIXErrorDomain, e, QString::fromLocal8Bit(std::strerror(e)));
}

// Maps a PCM layout to the codec that names exactly that layout, as samples are written without
// conversion. 16-bit little-endian integers give PCM_S16LE, for example. Signedness is looked at
// for 8 bits only, and a depth not listed, such as 20, gives NONE, which makes canAddInput refuse
// the input.
AVCodecID pcmCodec(const AudioStreamBasicDescription& a)
{
    const bool be = a.mFormatFlags & kAudioFormatFlagIsBigEndian;
    if (a.mFormatFlags & kAudioFormatFlagIsFloat) {
        if (a.mBitsPerChannel == 32)
            return be ? AV_CODEC_ID_PCM_F32BE : AV_CODEC_ID_PCM_F32LE;
        if (a.mBitsPerChannel == 64)
            return be ? AV_CODEC_ID_PCM_F64BE : AV_CODEC_ID_PCM_F64LE;
        return AV_CODEC_ID_NONE;
    }
    switch (a.mBitsPerChannel) {
    case 8:
        return (a.mFormatFlags & kAudioFormatFlagIsSignedInteger) ? AV_CODEC_ID_PCM_S8 : AV_CODEC_ID_PCM_U8;
    case 16:
        return be ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE;
    case 24:
        return be ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
    case 32:
        return be ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE;
    default:
        return AV_CODEC_ID_NONE;
    }
}

// Decides which formats the writer accepts at all: canAddInput refuses an input for which this
// returns NONE, and addInput stores the result in the track for startWriting.
AVCodecID codecFor(const FormatDescription& f)
{
    if (f.mediaType() == kCMMediaType_Video) {
        switch (f.mediaSubType()) {
        case kCMVideoCodecType_H264:
            return AV_CODEC_ID_H264;
        case kCMVideoCodecType_HEVC:
        case fourCC("hev1"):
            return AV_CODEC_ID_HEVC;
        case kCMVideoCodecType_AppleProRes4444XQ:
        case kCMVideoCodecType_AppleProRes4444:
        case kCMVideoCodecType_AppleProRes422HQ:
        case kCMVideoCodecType_AppleProRes422:
        case kCMVideoCodecType_AppleProRes422LT:
        case kCMVideoCodecType_AppleProRes422Proxy:
            return AV_CODEC_ID_PRORES;
        case kCMVideoCodecType_JPEG:
            return AV_CODEC_ID_MJPEG;
        case kCMVideoCodecType_MPEG2Video:
            return AV_CODEC_ID_MPEG2VIDEO;
        case kCMVideoCodecType_DVCPAL:
        case kCMVideoCodecType_DVCNTSC:
            return AV_CODEC_ID_DVVIDEO;
        default:
            return AV_CODEC_ID_NONE;
        }
    }
    if (f.mediaType() == kCMMediaType_Audio) {
        const AudioStreamBasicDescription* a = f.streamBasicDescription();
        switch (a->mFormatID) {
        case kAudioFormatLinearPCM:
            // The muxer takes interleaved PCM only.
            return a->isNonInterleaved() ? AV_CODEC_ID_NONE : pcmCodec(*a);
        case kAudioFormatMPEG4AAC:
            return AV_CODEC_ID_AAC;
        case kAudioFormatAC3:
            return AV_CODEC_ID_AC3;
        case kAudioFormatEnhancedAC3:
            return AV_CODEC_ID_EAC3;
        case kAudioFormatAppleLossless:
            return AV_CODEC_ID_ALAC;
        default:
            return AV_CODEC_ID_NONE;
        }
    }
    return AV_CODEC_ID_NONE;
}

// The AudioSpecificConfig of an AAC cookie, which is either the configuration itself or an
// MPEG-4 elementary stream descriptor around it.
QByteArray audioSpecificConfig(const QByteArray& cookie)
{
    const auto* b = reinterpret_cast<const uint8_t*>(cookie.constData());
    const qsizetype n = cookie.size();
    // The first byte tells the two forms apart. A bare configuration holds its object type in the
    // top five bits, so a leading 0x03 would mean type 0, which is no codec; a descriptor begins
    // with tag 0x03.
    if (n < 2 || b[0] != 0x03)
        return cookie;
    qsizetype pos = 0;
    // Descriptor sizes come seven bits to a byte, with the top bit saying that another follows, in
    // four bytes at most: 80 80 80 02 is 2, and 81 00 is 128.
    auto readSize = [&]() -> qsizetype {
        qsizetype size = 0;
        for (int i = 0; i < 4 && pos < n; ++i) {
            const uint8_t c = b[pos++];
            size = (size << 7) | (c & 0x7F);
            if (!(c & 0x80))
                break;
        }
        return size;
    };
    // Descriptors 0x03 and 0x04 contain the next one, so only their fixed fields are skipped, 3
    // and 13 bytes, and the walk goes on inside them. Tag 0x05 holds the configuration: 05 02 12
    // 10 returns 12 10. Other descriptors are skipped whole.
    while (pos < n) {
        const uint8_t tag = b[pos++];
        const qsizetype size = readSize();
        if (tag == 0x03)
            pos += 3;
        else if (tag == 0x04)
            pos += 13;
        else if (tag == 0x05)
            return cookie.mid(pos, size);
        else
            pos += size;
    }
    // Without a tag 0x05 the result is empty, which setExtradata takes as nothing to store.
    return {};
}

// Copies codec configuration into the stream parameters, which own it from then on and free it
// with the context; it must therefore come from FFmpeg's allocator. FFmpeg may read past the end
// of extradata, hence the zeroed padding that extradata_size does not count. False means that
// memory ran out.
bool setExtradata(AVCodecParameters* par, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return true;
    par->extradata = static_cast<uint8_t*>(av_mallocz(size_t(bytes.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata)
        return false;
    std::memcpy(par->extradata, bytes.constData(), size_t(bytes.size()));
    par->extradata_size = int(bytes.size());
    return true;
}

// Rounds to the nearest tick: 1001/30000 s in a 1/600 time base is 20.02 ticks and becomes 20. The
// PASS_MINMAX flag lets the extreme 64-bit values, which FFmpeg uses as markers, through unscaled.
int64_t toStreamTime(const MediaTime& t, AVRational timeBase)
{
    return av_rescale_q_rnd(t.value, AVRational{1, t.timescale}, timeBase,
                            AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

} // namespace

// What the writer knows about one input. The stream stays null for a timecode input unless
// writeHeaderLocked makes one. Tracks are held by pointer in m_tracks, so the addresses kept in
// the queue before the header survive the adding of further tracks.
struct AssetWriter::Track {
    enum Kind { Video, Audio, Timecode, Caption };
    std::shared_ptr<AssetWriterInput> input;
    Kind kind = Video;
    AVCodecID codec = AV_CODEC_ID_NONE;
    AVStream* stream = nullptr;
    MediaTime lastDecodeTime;  // of the last sample accepted
    SampleBufferRef heldAudio; // the last audio buffer, cut at the session end
    bool finished = false;
    bool timecodeReceived = false;
    // Captions: the sample's bytes and the triplets made of them, kept so that a frame allocates
    // no more than the packet.
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> triplets;
};

struct AssetWriter::Muxer {
    // Destroyed in reverse order: the context goes before the I/O context it writes through.
    AVIOContextPtr io;
    AVFormatOutputPtr context;
};

// The only way to get a writer: the private tag keeps others from constructing one outside a
// shared pointer, which addInput and the completion handler rely on through shared_from_this. The
// muxer names are literals, so the writer can keep the bare pointer.
std::shared_ptr<AssetWriter> AssetWriter::create(const QUrl& outputURL, const QString& fileType, Error* error)
{
    const char* muxer = fileType == AVFileTypeMPEG4            ? "mp4"
                        : fileType == AVFileTypeAppleM4V       ? "ipod"
                        : fileType == AVFileTypeQuickTimeMovie ? "mov"
                                                               : nullptr;
    if (!muxer || !outputURL.isLocalFile()) {
        setError(error,
                 Error::make(AVFoundationErrorDomain, AVErrorUnknown,
                             muxer ? QStringLiteral("The output URL is not a file URL")
                                   : QStringLiteral("The file type %1 is not supported").arg(fileType)));
        return nullptr;
    }
    return std::make_shared<AssetWriter>(PrivateTag{}, outputURL, fileType, muxer);
}

AssetWriter::AssetWriter(PrivateTag, const QUrl& url, const QString& fileType, const char* muxerName)
    : m_url(url), m_fileType(fileType), m_muxerName(muxerName)
{
}

AssetWriter::~AssetWriter()
{
    // The muxer goes before the file is closed, because its I/O callbacks use m_fd.
    std::lock_guard lk(m_lock);
    // Dropped without finishing: the file keeps what the muxer wrote so far.
    m_muxer.reset();
    closeFileLocked();
}

void AssetWriter::setWriteHookForTesting(WriteHook hook)
{
    std::lock_guard lk(hookLock());
    writeHookStorage() = std::move(hook);
}

void AssetWriter::setPathWriteHookForTesting(PathWriteHook hook)
{
    std::lock_guard lk(hookLock());
    pathHookStorage() = std::move(hook);
}

Error AssetWriter::error() const
{
    std::lock_guard lk(m_lock);
    return m_error;
}

Error AssetWriter::underlyingError() const
{
    std::lock_guard lk(m_lock);
    return m_underlyingError;
}

// An input is accepted only before writing starts, only once and by one writer. It must have no
// output settings, since samples are written as they come and nothing here encodes them.
bool AssetWriter::canAddInput(const std::shared_ptr<AssetWriterInput>& input) const
{
    if (!input || status() != Status::Unknown || !input->outputSettings().isEmpty() || input->writer())
        return false;
    std::lock_guard lk(m_lock);
    for (const auto& t : m_tracks)
        if (t->input == input)
            return false;
    const AVOutputFormat* format = av_guess_format(m_muxerName, nullptr, nullptr);
    if (!format)
        return false;
    switch (input->mediaType()) {
    case kCMMediaType_Video:
    case kCMMediaType_Audio: {
        const FormatDescriptionRef& hint = input->sourceFormatHint();
        // Streams are described from the hint before a sample has arrived, so an audio or video
        // input without a hint of its own media type cannot be taken.
        if (!hint || hint->mediaType() != input->mediaType())
            return false;
        const AVCodecID id = codecFor(*hint);
        // The query answers 1 only when the container is known to take the codec; zero and the
        // negative answer for unknown are both refused.
        return id != AV_CODEC_ID_NONE && avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) == 1;
    }
    case kCMMediaType_TimeCode:
        // One track: the muxer's own from the timecode tag, or a per-frame one when fragmented.
        for (const auto& t : m_tracks)
            if (t->kind == Track::Timecode)
                return false;
        return true;
    case kCMMediaType_ClosedCaption: {
        // The QuickTime muxer writes CEA-608 as 'c608'; it has no CEA-708 track, and the MPEG-4
        // muxers no caption track at all.
        const FormatDescriptionRef& hint = input->sourceFormatHint();
        return hint && hint->mediaSubType() == kCMClosedCaptionFormatType_CEA608 &&
               std::strcmp(m_muxerName, "mov") == 0;
    }
    default:
        return false;
    }
}

// An input that canAddInput refuses is ignored without an error, so callers that need to know must
// ask first. The codec is fixed here, once the check has proved that a hint exists and maps to
// one.
void AssetWriter::addInput(const std::shared_ptr<AssetWriterInput>& input)
{
    if (!canAddInput(input))
        return;
    auto track = std::make_unique<Track>();
    track->input = input;
    switch (input->mediaType()) {
    case kCMMediaType_Video:
        track->kind = Track::Video;
        break;
    case kCMMediaType_Audio:
        track->kind = Track::Audio;
        break;
    case kCMMediaType_ClosedCaption:
        track->kind = Track::Caption;
        track->codec = AV_CODEC_ID_EIA_608;
        break;
    default:
        track->kind = Track::Timecode;
        break;
    }
    if (track->kind == Track::Video || track->kind == Track::Audio)
        track->codec = codecFor(*input->sourceFormatHint());
    {
        std::lock_guard lk(m_lock);
        m_tracks.push_back(std::move(track));
    }
    // Called after m_lock is released, so that the input's own code does not run under the
    // writer's lock.
    input->setWriter(shared_from_this());
}

// Returns null for an input of another writer. The caller holds m_lock, as the list and the
// returned track are guarded by it.
AssetWriter::Track* AssetWriter::trackFor(AssetWriterInput* input)
{
    for (const auto& t : m_tracks)
        if (t->input.get() == input)
            return t.get();
    return nullptr;
}

// The first failure wins. A full disk tends to cause more errors, in the trailer for instance, and
// these must not replace the one that explains the rest.
void AssetWriter::failLocked(qint64 code, const Error& underlying)
{
    if (m_status.load() == Status::Failed)
        return;
    m_error = Error::make(AVFoundationErrorDomain, code, descriptionForCode(code));
    m_underlyingError = underlying;
    m_status.store(Status::Failed);
}

void AssetWriter::failWithFFmpegLocked(int ret, const char* function)
{
    Error ff;
    ffCheck(ret, function, &ff); // logs it
    // An errno seen by writePacket says more than the code that libavformat passes up, so it
    // becomes the underlying error whenever there is one. ENOSPC and EDQUOT, a full disk and a
    // used-up quota, are both reported as a full disk.
    if (m_lastWriteErrno != 0)
        failLocked(m_lastWriteErrno == ENOSPC || m_lastWriteErrno == EDQUOT ? AVErrorDiskFull
                                                                            : AVErrorUnknown,
                   posixError(m_lastWriteErrno));
    else
        failLocked(AVErrorUnknown, ff);
}

void AssetWriter::closeFileLocked()
{
    // May be called repeatedly: once closed, the descriptor is -1 and further calls do nothing.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Called by libavformat, with the writer as opaque, when its buffer is flushed. It writes the
// whole block or returns a negative error, and leaves the errno in m_lastWriteErrno for
// failWithFFmpegLocked. It runs inside muxer calls made with m_lock held, so it must not take that
// lock.
int AssetWriter::writePacket(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<AssetWriter*>(opaque);
    {
        std::lock_guard lk(hookLock());
        // A hook sees the offset and size of the block and returns 0 to let it pass or an errno to
        // make the write fail before anything reaches the file. The path hook is asked only if the
        // first one let the block pass.
        int e = writeHookStorage() ? writeHookStorage()(self->m_fileOffset, size_t(size)) : 0;
        if (!e && pathHookStorage())
            e = pathHookStorage()(self->m_url.toLocalFile(), self->m_fileOffset, size_t(size));
        if (e) {
            self->m_lastWriteErrno = e;
            return AVERROR(e);
        }
    }
    int done = 0;
    // write may take only part of the block or be interrupted by a signal. The offset advances
    // with each part, so it stays right even if a later part fails.
    while (done < size) {
        const ssize_t n = ::write(self->m_fd, buffer + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            self->m_lastWriteErrno = errno;
            return AVERROR(errno);
        }
        done += int(n);
        self->m_fileOffset += n;
    }
    return size;
}

int64_t AssetWriter::seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<AssetWriter*>(opaque);
    // With AVSEEK_SIZE libavformat asks for the file size and nothing moves. AVSEEK_FORCE is a
    // flag of FFmpeg's own that lseek does not know, so it is masked out below.
    if (whence & AVSEEK_SIZE) {
        struct stat st {
        };
        return ::fstat(self->m_fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(self->m_fd, off_t(offset), whence & ~AVSEEK_FORCE);
    if (at < 0)
        return AVERROR(errno);
    // Keeps the offset in step when the muxer goes back to fill in sizes; writePacket counts on
    // from here.
    self->m_fileOffset = at;
    return at;
}

// Creates the file, describes a stream per audio, video and caption track and, if no timecode has
// to be waited for, writes the header. It works only once, from the Unknown status. On failure the
// reason is in error().
bool AssetWriter::startWriting()
{
    std::lock_guard lk(m_lock);
    if (m_status.load() != Status::Unknown)
        return false;
    const QByteArray path = QFile::encodeName(m_url.toLocalFile());
    // Read access too: the header patches read the header the muxer wrote.
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // O_EXCL makes open fail with EEXIST instead of overwriting. This path returns without
    // abandon, which would delete the file that was already there and belongs to someone else.
    if (m_fd < 0) {
        const int e = errno;
        failLocked(e == EEXIST                  ? AVErrorFileAlreadyExists
                   : e == ENOSPC || e == EDQUOT ? AVErrorDiskFull
                                                : AVErrorUnknown,
                   posixError(e));
        return false;
    }
    // What startWriting created and could not use goes again: it holds nothing.
    auto abandon = [this] {
        m_muxer.reset();
        closeFileLocked();
        QFile::remove(m_url.toLocalFile());
        return false;
    };
    auto muxer = std::make_unique<Muxer>();
    Error error;
    muxer->context = makeAVFormatOutput(m_muxerName, m_url.toLocalFile(), &error);
    muxer->io =
        makeAVIOContext(kIOBufferSize, true, this, nullptr, &AssetWriter::writePacket, &AssetWriter::seek);
    if (!muxer->context || !muxer->io) {
        failLocked(AVErrorUnknown, error);
        return abandon();
    }
    AVFormatContext* ctx = muxer->context.get();
    ctx->pb = muxer->io.get();
    // Tells libavformat that the I/O context is the caller's, so that it does not open or close
    // one itself.
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->max_interleave_delta = kMaxInterleaveDeltaMicroseconds;
    const bool fragmented = m_fragmentInterval.isNumeric() && m_fragmentInterval.value > 0;
    if (fragmented)
        ctx->flags |= AVFMT_FLAG_FLUSH_PACKETS; // each fragment reaches the file as soon as it is cut

    for (const auto& track : m_tracks) {
        // A timecode track gets no stream yet, as its rate is known only from its first sample;
        // writeHeaderLocked deals with it.
        if (track->kind == Track::Timecode)
            continue;
        AVStream* st = avformat_new_stream(ctx, nullptr);
        if (!st) {
            failLocked(AVErrorUnknown, ffError(AVERROR(ENOMEM), "avformat_new_stream"));
            return abandon();
        }
        const FormatDescription& f = *track->input->sourceFormatHint();
        AVCodecParameters* par = st->codecpar;
        par->codec_id = track->codec;
        if (track->kind == Track::Caption) {
            par->codec_type = AVMEDIA_TYPE_SUBTITLE;
            // The input's own time scale comes first, then the movie's, then 600, which divides
            // evenly into frames at 24, 25 and 30 per second.
            const int32_t timescale = track->input->mediaTimeScale() > 0 ? track->input->mediaTimeScale()
                                      : m_movieTimeScale > 0             ? m_movieTimeScale
                                                                         : 600;
            st->time_base = AVRational{1, timescale};
            if (!track->input->languageCode().isEmpty())
                av_dict_set(&st->metadata, "language", track->input->languageCode().toUtf8().constData(), 0);
        } else if (track->kind == Track::Video) {
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            // The natural size replaces the coded one only when both its sides are above zero;
            // otherwise the dimensions of the format are used.
            const QSize natural = track->input->naturalSize();
            par->width = natural.isValid() && !natural.isEmpty() ? natural.width() : f.dimensions().width;
            par->height = natural.isValid() && !natural.isEmpty() ? natural.height() : f.dimensions().height;
            if (track->codec == AV_CODEC_ID_PRORES) {
                const FourCharCode c = f.mediaSubType();
                // All ProRes kinds share one codec ID, and only the tag tells them apart. FFmpeg
                // keeps the first character in the lowest byte, so 'apch', 0x61706368 here,
                // becomes 0x68637061.
                par->codec_tag = MKTAG(char(c >> 24), char(c >> 16), char(c >> 8), char(c));
            }
            const QVariantMap atoms =
                f.extension(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms).toMap();
            // HEVC keeps its parameter sets in the hvcC atom, H.264 in avcC. A format without the
            // atom gives empty bytes, which setExtradata accepts.
            const QByteArray config =
                atoms
                    .value(track->codec == AV_CODEC_ID_HEVC ? QStringLiteral("hvcC") : QStringLiteral("avcC"))
                    .toByteArray();
            if (!setExtradata(par, config)) {
                failLocked(AVErrorUnknown, ffError(AVERROR(ENOMEM), "av_mallocz"));
                return abandon();
            }
            const QVariantMap par2 = f.extension(kCMFormatDescriptionExtension_PixelAspectRatio).toMap();
            const int h = par2.value(kCMFormatDescriptionKey_PixelAspectRatioHorizontalSpacing).toInt();
            const int v = par2.value(kCMFormatDescriptionKey_PixelAspectRatioVerticalSpacing).toInt();
            // A ratio with a missing or zero side is left out. Codec parameters and stream get the
            // same value because libavformat refuses to write a header when the two disagree.
            if (h > 0 && v > 0)
                par->sample_aspect_ratio = st->sample_aspect_ratio = AVRational{h, v};
            const int32_t timescale = track->input->mediaTimeScale() > 0 ? track->input->mediaTimeScale()
                                      : m_movieTimeScale > 0             ? m_movieTimeScale
                                                                         : 600;
            st->time_base = AVRational{1, timescale};
        } else {
            const AudioStreamBasicDescription& a = *f.streamBasicDescription();
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            par->sample_rate = int(a.mSampleRate);
            // Only the number of channels is used, and FFmpeg picks its usual layout for it,
            // stereo for two.
            av_channel_layout_default(&par->ch_layout, int(a.mChannelsPerFrame));
            if (a.isLinearPCM()) {
                par->bits_per_coded_sample = int(a.mBitsPerChannel);
                par->block_align = int(a.mBytesPerFrame);
            } else {
                par->frame_size = int(a.mFramesPerPacket);
            }
            const QByteArray cookie =
                track->codec == AV_CODEC_ID_AAC ? audioSpecificConfig(f.magicCookie()) : f.magicCookie();
            if (!setExtradata(par, cookie)) {
                failLocked(AVErrorUnknown, ffError(AVERROR(ENOMEM), "av_mallocz"));
                return abandon();
            }
            if (!track->input->languageCode().isEmpty())
                FF_CHECK(nullptr, av_dict_set, &st->metadata, "language",
                         track->input->languageCode().toUtf8().constData(), 0);
            // One tick per audio frame, so that writeSampleLocked can use frame counts as
            // durations. The fallback keeps a rate of zero out of the denominator.
            st->time_base = AVRational{1, par->sample_rate > 0 ? par->sample_rate : 48000};
        }
        track->stream = st;
    }
    // The keys are set without flags, so a later item replaces an earlier one with the same key;
    // patchMetadataTypesLocked goes through the items in the same order and lets the last one win
    // too.
    for (const AssetWriterMetadataItem& item : m_metadata) {
        if (item.key.isEmpty() || !item.value.isValid())
            continue;
        // libavformat writes every mdta value as UTF-8 text.
        const QString text = item.value.typeId() == QMetaType::QDateTime
                                 ? item.value.toDateTime().toString(Qt::ISODateWithMs)
                                 : item.value.toString();
        FF_CHECK(nullptr, av_dict_set, &ctx->metadata, item.key.toUtf8().constData(),
                 text.toUtf8().constData(), 0);
    }
    // The muxer is handed over before the header is written, because writeHeaderLocked and the
    // samples it flushes reach the context through m_muxer.
    m_muxer = std::move(muxer);
    m_status.store(Status::Writing);
    if (headerIsDue() && !writeHeaderLocked())
        return abandon();
    return true;
}

// The header waits for the first timecode sample, as the tag cannot be added afterwards. The wait
// ends when that sample arrives, when its input is marked as finished, or when 64 samples are
// queued, so a timecode that never comes cannot hold the recording back.
bool AssetWriter::headerIsDue() const
{
    if (m_pendingUntilHeader.size() >= kMaxPendingUntilHeader)
        return true;
    for (const auto& t : m_tracks)
        if (t->kind == Track::Timecode && !t->timecodeReceived && !t->finished)
            return false;
    return true;
}

// Adds the timecode, chooses the muxer options, writes the header and then the queued samples. It
// does nothing the second time, so callers may call it whenever the header is due. False means
// that failLocked has recorded a reason.
bool AssetWriter::writeHeaderLocked()
{
    if (m_headerWritten)
        return true;
    AVFormatContext* ctx = m_muxer->context.get();
    AVStream* video = nullptr;
    const Track* videoTrack = nullptr;
    for (const auto& t : m_tracks)
        if (t->kind == Track::Video && t->stream) {
            video = t->stream;
            videoTrack = t.get();
            break;
        }
    // Timecode goes in by one of two ways: as a stream of its own that takes a sample per frame,
    // in a fragmented QuickTime movie, or as a tag on the video stream from which the muxer makes
    // the track.
    if (hasPerFrameTimecode()) {
        for (const auto& t : m_tracks) {
            if (t->kind != Track::Timecode || !t->timecodeReceived)
                continue;
            // A data stream tagged 'tmcd' with its frame rate is written as a timecode track
            // that takes every sample; the muxer links it from the first (the video) track.
            AVStream* st = avformat_new_stream(ctx, nullptr);
            if (!st) {
                failLocked(AVErrorUnknown, ffError(AVERROR(ENOMEM), "avformat_new_stream"));
                return false;
            }
            st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
            st->codecpar->codec_tag = MKTAG('t', 'm', 'c', 'd');
            st->avg_frame_rate = m_timecodeRate;
            // Without a time scale of its own the track counts in the numerator of the frame rate:
            // at 30000/1001 a frame lasts exactly 1001 ticks of 1/30000 s.
            st->time_base = AVRational{1, t->input->mediaTimeScale() > 0 ? t->input->mediaTimeScale()
                                                                         : m_timecodeRate.num};
            if (!m_reelName.isEmpty())
                av_dict_set(&st->metadata, "reel_name", m_reelName.toUtf8().constData(), 0);
            t->stream = st;
            // The flags are patched into the file later, once the header is there;
            // patchTimecodeFlagsLocked clears the mark.
            m_timecodeFlagsPending = m_timecodeFlags != 0;
        }
    } else if (video && !m_timecodeTag.isEmpty()) {
        // The muxer reads the timecode tag at the video stream's frame rate.
        video->avg_frame_rate = m_timecodeRate;
        FF_CHECK(nullptr, av_dict_set, &video->metadata, "timecode", m_timecodeTag.toUtf8().constData(), 0);
        if (!m_reelName.isEmpty())
            FF_CHECK(nullptr, av_dict_set, &video->metadata, "reel_name", m_reelName.toUtf8().constData(), 0);
    }
    QByteArray movflags("use_metadata_tags");
    const bool fragmented = m_fragmentInterval.isNumeric() && m_fragmentInterval.value > 0;
    AVDictionary* options = nullptr;
    if (fragmented) {
        // The header (with the edit lists that skip AAC priming) goes out with the first
        // fragment; every later fragment is readable as soon as it is written.
        movflags += "+frag_keyframe+empty_moov+delay_moov";
        // The interval in microseconds: 6000/600 is 10 s and gives 10000000. Fragments start at
        // key frames, and this keeps them from being cut any shorter.
        const int64_t us = av_rescale(m_fragmentInterval.value, 1000000, m_fragmentInterval.timescale);
        FF_CHECK(nullptr, av_dict_set_int, &options, "min_frag_duration", us, 0);
    }
    FF_CHECK(nullptr, av_dict_set, &options, "movflags", movflags.constData(), 0);
    if (m_movieTimeScale > 0)
        FF_CHECK(nullptr, av_dict_set_int, &options, "movie_timescale", m_movieTimeScale, 0);
    // Holds the video track to the time scale chosen in startWriting; left alone, the muxer may
    // pick another.
    if (videoTrack && video)
        FF_CHECK(nullptr, av_dict_set_int, &options, "video_track_timescale", video->time_base.den, 0);
    // avformat_write_header frees the dictionary it is given and puts the options it did not use
    // in its place. The holder lets go for the call and takes over what comes back, whether the
    // call succeeded or not.
    AVDictionaryPtr held(options);
    options = held.release();
    const int ret = avformat_write_header(ctx, &options);
    held.reset(options);
    if (ret < 0) {
        failWithFFmpegLocked(ret, "avformat_write_header");
        return false;
    }
    m_headerWritten = true;
    // m_headerWritten is already set, so writeSampleLocked writes these samples instead of
    // queueing them again. They go out in the order of their arrival. None of them needs a cut: an
    // audio buffer gets here only after a later one has followed it.
    auto pending = std::move(m_pendingUntilHeader);
    m_pendingUntilHeader.clear();
    for (auto& [track, sample] : pending)
        if (!writeSampleLocked(*track, sample, MediaTime::invalid()))
            return false;
    return true;
}

// Turns a sample into packets and gives them to the muxer, or queues it while the header is
// missing. cutAt, if numeric, is the source time at which audio ends; the other kinds ignore it.
bool AssetWriter::writeSampleLocked(Track& track, const SampleBufferRef& sampleBuffer, const MediaTime& cutAt)
{
    if (!m_headerWritten) {
        m_pendingUntilHeader.emplace_back(&track, sampleBuffer);
        // Queueing may itself make the header due, at the 64th sample. writeHeaderLocked then
        // writes the whole queue, this sample included.
        return !headerIsDue() || writeHeaderLocked();
    }
    AVFormatContext* ctx = m_muxer->context.get();
    AVStream* st = track.stream;
    const AVRational tb = st->time_base;
    // File times count from the session start: with a session starting at 10 s, a sample at 10.5 s
    // lands at 0.5 s, which is 300 ticks of 1/600.
    const MediaTime pts = subtract(sampleBuffer->presentationTimeStamp(), m_sessionStart);
    const BlockBufferRef data = sampleBuffer->dataBuffer();
    if (!data)
        return true;
    AVPacketPtr packet = makeAVPacket();
    // Writes one packet from a range of the sample's bytes, with times already in stream units.
    // The packet object is emptied after each write, so compressed audio can send many packets
    // through the same one.
    auto send = [&](size_t offset, size_t size, int64_t p, int64_t d, int64_t duration, bool key) {
        if (av_new_packet(packet.get(), int(size)) < 0 ||
            data->copyDataBytes(offset, size, packet->data) != 0) {
            failLocked(AVErrorUnknown, ffError(AVERROR(ENOMEM), "av_new_packet"));
            return false;
        }
        packet->stream_index = st->index;
        packet->pts = p;
        packet->dts = d;
        packet->duration = duration;
        packet->flags = key ? AV_PKT_FLAG_KEY : 0;
        const int ret = av_interleaved_write_frame(ctx, packet.get());
        av_packet_unref(packet.get());
        // A failed write may leave its error in the I/O context while the call itself reports
        // success, so both are checked.
        if (ret < 0 || ctx->pb->error < 0) {
            failWithFFmpegLocked(ret < 0 ? ret : ctx->pb->error, "av_interleaved_write_frame");
            return false;
        }
        if (m_timecodeFlagsPending)
            patchTimecodeFlagsLocked();
        return true;
    };
    if (track.kind == Track::Caption)
        return writeCaptionSampleLocked(track, *data, pts, sampleBuffer->duration());
    if (track.kind == Track::Timecode)
        return writeTimecodeSampleLocked(track, *data, pts, sampleBuffer->duration());
    if (track.kind == Track::Video) {
        const MediaTime dtsTime = sampleBuffer->decodeTimeStamp();
        const int64_t p = toStreamTime(pts, tb);
        // A sample without a decode time has no reordering, and its presentation time serves for
        // both.
        const int64_t d = dtsTime.isNumeric() ? toStreamTime(subtract(dtsTime, m_sessionStart), tb) : p;
        // A missing NotSync attachment reads as false, so a sample counts as a key frame unless it
        // is marked otherwise.
        const bool key = !sampleBuffer->sampleAttachments(0).value(kCMSampleAttachmentKey_NotSync).toBool();
        return send(0, data->dataLength(), p, d, toStreamTime(sampleBuffer->duration(), tb), key);
    }
    const AudioStreamBasicDescription& a = *track.input->sourceFormatHint()->streamBasicDescription();
    const int64_t start = toStreamTime(pts, tb);
    const int64_t end = cutAt.isNumeric() ? toStreamTime(subtract(cutAt, m_sessionStart), tb) : INT64_MAX;
    if (a.isLinearPCM()) {
        int64_t frames = sampleBuffer->numSamples();
        // No cut leaves the count alone (end - start would overflow for a start before the session's).
        if (end != INT64_MAX)
            frames = std::min(frames, end - start);
        if (frames <= 0)
            return true;
        return send(0, size_t(frames) * a.mBytesPerFrame, start, start, frames, true);
    }
    const auto& packets = sampleBuffer->packetDescriptions();
    // Each packet starts where the previous one ended. A packet without a frame count of its own
    // lasts mFramesPerPacket: with 1024 the packets fall at 0, 1024 and 2048, and an end at 1500
    // keeps the first two, the second of them whole.
    int64_t at = start;
    for (const AudioStreamPacketDescription& desc : packets) {
        const int64_t frames =
            desc.mVariableFramesInPacket ? desc.mVariableFramesInPacket : a.mFramesPerPacket;
        if (at >= end)
            break; // a compressed packet cannot be cut: the ones past the end are dropped
        if (!send(size_t(desc.mStartOffset), desc.mDataByteSize, at, at, frames, true))
            return false;
        at += frames;
    }
    return true;
}

bool AssetWriter::hasPerFrameTimecode() const
{
    // The MPEG-4 muxers take no 'tmcd' data stream; a plain movie keeps the muxer's own track.
    return m_fragmentInterval.isNumeric() && m_fragmentInterval.value > 0 &&
           std::strcmp(m_muxerName, "mov") == 0;
}

bool AssetWriter::writeTimecodeSampleLocked(Track& track, const BlockBuffer& data, const MediaTime& pts,
                                            const MediaTime& duration)
{
    if (!track.stream)
        return true;
    AVStream* st = track.stream;
    AVPacketPtr packet = makeAVPacket();
    // A timecode sample is four bytes, the frame number in big-endian order, and is passed on as
    // it is.
    if (av_new_packet(packet.get(), 4) < 0 || data.copyDataBytes(0, 4, packet->data) != 0) {
        failLocked(AVErrorUnknown, ffError(AVERROR(ENOMEM), "av_new_packet"));
        return false;
    }
    packet->stream_index = st->index;
    packet->pts = packet->dts = toStreamTime(pts, st->time_base);
    // Without a duration the sample lasts one frame: in a time base of 1/30000 at 30000/1001 that
    // is 30000 * 1001 / 30000 = 1001 ticks.
    packet->duration = duration.isNumeric() ? toStreamTime(duration, st->time_base)
                                            : av_rescale(1, st->time_base.den * int64_t(m_timecodeRate.den),
                                                         st->time_base.num * int64_t(m_timecodeRate.num));
    packet->flags = AV_PKT_FLAG_KEY;
    AVFormatContext* ctx = m_muxer->context.get();
    const int ret = av_interleaved_write_frame(ctx, packet.get());
    if (ret < 0 || ctx->pb->error < 0) {
        failWithFFmpegLocked(ret < 0 ? ret : ctx->pb->error, "av_interleaved_write_frame");
        return false;
    }
    if (m_timecodeFlagsPending)
        patchTimecodeFlagsLocked();
    return true;
}

// Sets the source's timecode flags in the header on disk, and is tried after packets and after the
// trailer until the header is found. A failure is only logged, since the recording itself is sound
// without the flags.
void AssetWriter::patchTimecodeFlagsLocked()
{
    // Looked for again only when the file has grown: the header lands with the first fragment.
    if (m_fileOffset == m_timecodeFlagsCheckedAt)
        return;
    m_timecodeFlagsCheckedAt = m_fileOffset;
    Error error;
    switch (QLNQTHeaderPatcher::setTimecodeFlags(m_fd, m_timecodeFlags, &error)) {
    // The mark stays set, so the next packet that makes the file offset move tries again. Any
    // other result ends the attempts.
    case QLNQTHeaderPatcher::Result::NotYet:
        return;
    case QLNQTHeaderPatcher::Result::Failed:
        qWarning("%s: the timecode flags stay as the muxer wrote them: %s", qPrintable(m_url.toLocalFile()),
                 qPrintable(error.localizedDescription()));
        break;
    default:
        break;
    }
    m_timecodeFlagsPending = false;
}

// Gives integer metadata its type back after the muxer has written it all as text. It needs a
// complete header in the file, so finishLocked calls it after the trailer has been flushed.
void AssetWriter::patchMetadataTypesLocked()
{
    // Booleans and integers as the well-known signed integer type, in the sizes FFmpeg 5.1's
    // reader shows as the same number; everything else stays the text the muxer wrote.
    QHash<QByteArray, std::shared_ptr<QLNQTdataAtom>> typed;
    for (const AssetWriterMetadataItem& item : m_metadata) {
        // The same items are passed over as in startWriting, as they have no value in the file to
        // replace.
        if (item.key.isEmpty() || !item.value.isValid())
            continue;
        const QByteArray key = item.key.toUtf8();
        bool isInteger = false;
        qint64 value = 0;
        switch (item.value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
            value = item.value.toLongLong(&isInteger);
            break;
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const quint64 u = item.value.toULongLong(&isInteger);
            // Compared while still unsigned, because a huge value would turn negative in the
            // conversion below and could then pass the range check.
            isInteger = isInteger && u <= quint64(INT32_MAX);
            value = qint64(u);
            break;
        }
        default:
            break;
        }
        // Values outside 32 bits stay text: 3000000000 is kept as written, while true becomes the
        // integer 1.
        if (isInteger && value >= INT32_MIN && value <= INT32_MAX)
            typed.insert(key, QLNQTdataAtom::signedInteger(value));
        else
            typed.remove(key); // a later text value under the same key: all stay text
    }
    if (typed.isEmpty())
        return;
    Error error;
    if (QLNQTHeaderPatcher::replaceMetadataValues(m_fd, typed, &error) == QLNQTHeaderPatcher::Result::Failed)
        qWarning("%s: the metadata values stay text: %s", qPrintable(m_url.toLocalFile()),
                 qPrintable(error.localizedDescription()));
}

bool AssetWriter::writeCaptionSampleLocked(Track& track, const BlockBuffer& data, const MediaTime& pts,
                                           const MediaTime& duration)
{
    // The sample holds QuickTime caption atoms: 'cdat' (field 1 pairs), 'cdt2' (field 2 pairs)
    // or 'ccdp' (one caption distribution packet, whose CEA-608 triplets are taken). The muxer
    // takes cc_data triplets and writes the field 1 ones as the 'c608' sample.
    const size_t length = data.dataLength();
    track.scratch.resize(length);
    if (length && data.copyDataBytes(0, length, track.scratch.data()) != 0)
        return true;
    std::vector<uint8_t>& triplets = track.triplets;
    triplets.clear();
    bool field1 = false;
    // Adds one triplet. Marker 0xFC stands for a valid field 1 pair, 0xFD for field 2; field1
    // remembers whether the sample brought anything for the field that the muxer writes.
    auto addPair = [&](uint8_t marker, uint8_t a, uint8_t b) {
        triplets.insert(triplets.end(), {marker, a, b});
        field1 = field1 || marker == 0xFC;
    };
    const uint8_t* bytes = track.scratch.data();
    for (size_t at = 0; at + 8 <= length;) {
        // The big-endian atom size includes its 8-byte header: 00 00 00 0A 'cdat' 94 2C is 10
        // bytes long with one pair in it. A size below 8 would stall the loop and one beyond the
        // data would read past it, so either ends the walk.
        const size_t size = size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 |
                            size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (size < 8 || size > length - at)
            break;
        const FourCharCode type = FourCharCode(bytes[at + 4]) << 24 | FourCharCode(bytes[at + 5]) << 16 |
                                  FourCharCode(bytes[at + 6]) << 8 | bytes[at + 7];
        const uint8_t* payload = bytes + at + 8;
        const size_t payloadSize = size - 8;
        if (type == fourCC("cdat") || type == fourCC("cdt2")) {
            // Pairs only: an odd byte at the end is left out.
            for (size_t i = 0; i + 1 < payloadSize; i += 2)
                addPair(type == fourCC("cdat") ? 0xFC : 0xFD, payload[i], payload[i + 1]);
        } else if (type == fourCC("ccdp") && payloadSize >= 7 && payload[0] == 0x96 && payload[1] == 0x69) {
            // Header of 7 bytes, then sections; the timecode section (0x71) is 5 bytes long.
            for (size_t i = 7; i < payloadSize;) {
                if (payload[i] == 0x71) {
                    i += 5;
                } else if (payload[i] == 0x72 && i + 1 < payloadSize) {
                    // The low five bits count the triplets, so F4 means 20. The loop also stops
                    // when the last byte of a triplet, at i + 4 + 3 * k, would lie outside the
                    // packet.
                    const size_t count = payload[i + 1] & 0x1F;
                    for (size_t k = 0; k < count && i + 4 + 3 * k < payloadSize; ++k) {
                        const uint8_t* t = payload + i + 2 + 3 * k;
                        // cc_valid with cc_type 0 or 1: a CEA-608 pair of field 1 or 2.
                        if ((t[0] & 0x04) && (t[0] & 0x03) < 2)
                            addPair((t[0] & 0x03) ? 0xFD : 0xFC, t[1], t[2]);
                    }
                    break;
                } else {
                    break;
                }
            }
        }
        at += size;
    }
    // A frame without field 1 data still takes its place in the track.
    if (!field1)
        addPair(0xFC, 0x80, 0x80);

    AVStream* st = track.stream;
    AVPacketPtr packet = makeAVPacket();
    if (av_new_packet(packet.get(), int(triplets.size())) < 0) {
        failLocked(AVErrorUnknown, ffError(AVERROR(ENOMEM), "av_new_packet"));
        return false;
    }
    std::memcpy(packet->data, triplets.data(), triplets.size());
    packet->stream_index = st->index;
    packet->pts = packet->dts = toStreamTime(pts, st->time_base);
    packet->duration = duration.isNumeric() ? toStreamTime(duration, st->time_base) : 0;
    packet->flags = AV_PKT_FLAG_KEY;
    AVFormatContext* ctx = m_muxer->context.get();
    const int ret = av_interleaved_write_frame(ctx, packet.get());
    if (ret < 0 || ctx->pb->error < 0) {
        failWithFFmpegLocked(ret < 0 ? ret : ctx->pb->error, "av_interleaved_write_frame");
        return false;
    }
    return true;
}

void AssetWriter::startSessionAtSourceTime(const MediaTime& startTime)
{
    std::lock_guard lk(m_lock);
    // The first valid start stays. Times already written count from it, so moving it later would
    // shift the rest of the movie.
    if (!m_sessionStart.isValid())
        m_sessionStart = startTime;
}

void AssetWriter::endSessionAtSourceTime(const MediaTime& endTime)
{
    std::lock_guard lk(m_lock);
    // The last call counts. The end is used only by finishLocked, on the audio buffer each track
    // still holds; video and earlier audio are not cut.
    m_sessionEnd = endTime;
}

// Checks a sample and passes it on. A refusal leaves the writer able to go on with the next
// sample, whereas a write error makes it Failed, and each later call then returns that stored
// error.
bool AssetWriter::append(AssetWriterInput* input, const SampleBufferRef& sampleBuffer, Error* refusal)
{
    auto refuse = [&](const QString& why) {
        setError(refusal, Error::make(AVFoundationErrorDomain, AVErrorUnknown, why));
        return false;
    };
    std::lock_guard lk(m_lock);
    if (m_status.load() != Status::Writing) {
        if (m_status.load() == Status::Failed) {
            setError(refusal, m_error);
            return false;
        }
        return refuse(QStringLiteral("The writer is not writing"));
    }
    Track* track = trackFor(input);
    if (!track)
        return refuse(QStringLiteral("The input does not belong to this writer"));
    if (track->finished)
        return refuse(QStringLiteral("The input is marked as finished"));
    if (!sampleBuffer || !sampleBuffer->presentationTimeStamp().isNumeric())
        return refuse(QStringLiteral("The sample buffer has no presentation time"));

    const bool perFrameTimecode = track->kind == Track::Timecode && hasPerFrameTimecode();
    // Reads the first timecode sample for the tag, the rate and the flags. In a movie without
    // per-frame timecode the sample ends here, which is why it is accepted even before the session
    // has started; with per-frame timecode it goes on to be written like the others.
    if (track->kind == Track::Timecode && !(perFrameTimecode && track->timecodeReceived)) {
        if (track->timecodeReceived)
            return true; // the muxer writes one timecode sample only
        const FormatDescriptionRef& f = sampleBuffer->formatDescription();
        const BlockBufferRef data = sampleBuffer->dataBuffer();
        uint8_t b[4] = {};
        if (!f || f->mediaType() != kCMMediaType_TimeCode || !data || data->copyDataBytes(0, 4, b) != 0 ||
            !f->frameDuration().isNumeric() || f->frameDuration().value <= 0)
            return refuse(QStringLiteral("The timecode sample buffer is malformed"));
        // Big-endian frame number: 00 01 A5 E0 is 108000, which at 30 frames per second is
        // 01:00:00:00.
        const int64_t frame =
            int64_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
        AVTimecode tc{};
        // The rate is the frame duration turned over: 1001/30000 s per frame gives 30000/1001
        // frames per second.
        const AVRational rate{f->frameDuration().timescale, int(f->frameDuration().value)};
        const int flags = (f->timeCodeFlags() & kCMTimeCodeFlag_DropFrame ? AV_TIMECODE_FLAG_DROPFRAME : 0) |
                          AV_TIMECODE_FLAG_24HOURSMAX;
        if (av_timecode_init(&tc, rate, flags, 0, nullptr) < 0)
            return refuse(QStringLiteral("The timecode rate is not supported"));
        char text[AV_TIMECODE_STR_SIZE] = {};
        av_timecode_make_string(&tc, text, int(frame));
        m_timecodeTag = QString::fromLatin1(text);
        m_timecodeRate = rate;
        m_reelName = f->sourceReferenceName();
        m_timecodeFlags = f->timeCodeFlags() & (kCMTimeCodeFlag_DropFrame | kCMTimeCodeFlag_24HourMax |
                                                kCMTimeCodeFlag_NegTimesOK);
        track->timecodeReceived = true;
        if (!perFrameTimecode) {
            // This may be the sample the header was waiting for, so the header and the queued
            // samples go out now. An error reported here can therefore come from another track's
            // sample.
            if (!m_headerWritten && headerIsDue() && !writeHeaderLocked()) {
                setError(refusal, m_error);
                return false;
            }
            return true;
        }
    }
    if (!m_sessionStart.isNumeric())
        return refuse(QStringLiteral("The session has not been started"));
    if (perFrameTimecode) {
        const BlockBufferRef data = sampleBuffer->dataBuffer();
        // Later timecode samples skip the parsing above, so their four bytes are checked here.
        if (!data || data->dataLength() < 4)
            return refuse(QStringLiteral("The timecode sample buffer is malformed"));
    }
    // Only video is stored in an order that can differ from its presentation, so the other kinds
    // are checked by their presentation times.
    const MediaTime dts = track->kind == Track::Video && sampleBuffer->decodeTimeStamp().isNumeric()
                              ? sampleBuffer->decodeTimeStamp()
                              : sampleBuffer->presentationTimeStamp();
    // The muxer refuses decode times that do not increase; refusing here keeps the file intact.
    if (track->lastDecodeTime.isValid() && dts <= track->lastDecodeTime)
        return refuse(QStringLiteral("The decode time %1 does not follow %2")
                          .arg(dts.description(), track->lastDecodeTime.description()));
    if (track->kind == Track::Audio && !sampleBuffer->formatDescription())
        return refuse(QStringLiteral("The audio sample buffer has no format"));
    track->lastDecodeTime = dts;

    bool ok = true;
    if (track->kind == Track::Audio) {
        // Audio is written one buffer behind: each buffer waits until the next one arrives, so
        // that the last is still at hand when the session end is known and can be cut there. A
        // write error returned here thus concerns the previous buffer.
        SampleBufferRef previous = std::exchange(track->heldAudio, sampleBuffer);
        if (previous)
            ok = writeSampleLocked(*track, previous, MediaTime::invalid());
    } else {
        ok = writeSampleLocked(*track, sampleBuffer, MediaTime::invalid());
    }
    if (!ok)
        setError(refusal, m_error);
    return ok;
}

// Further samples of this input are refused. If it was the timecode input that held the header
// back, the header is written now; an error has no way back to the caller here and stays in
// error().
void AssetWriter::inputMarkedAsFinished(AssetWriterInput* input)
{
    std::lock_guard lk(m_lock);
    Track* track = trackFor(input);
    if (!track)
        return;
    track->finished = true;
    if (m_status.load() == Status::Writing && !m_headerWritten && headerIsDue())
        writeHeaderLocked();
}

// The order matters: the header first, with the queued samples, then the held audio cut at the
// session end, then the trailer, and the patches only when all bytes are in the file. Completed is
// set last, so it is never seen on a half-finished movie.
bool AssetWriter::finishLocked()
{
    if (m_status.load() != Status::Writing || m_finishing)
        return false;
    // Set before the first write, so a second call cannot write another trailer after an attempt
    // that failed.
    m_finishing = true;
    if (!m_headerWritten && !writeHeaderLocked())
        return false;
    for (const auto& t : m_tracks)
        if (SampleBufferRef held = std::exchange(t->heldAudio, nullptr))
            if (!writeSampleLocked(*t, held, m_sessionEnd))
                return false;
    AVFormatContext* ctx = m_muxer->context.get();
    const int ret = av_write_trailer(ctx);
    // Pushes the rest of the buffer through writePacket, so that a disk filling up at the very end
    // is noticed by the check below and the patches find the header on disk.
    avio_flush(ctx->pb);
    if (ret < 0 || ctx->pb->error < 0) {
        failWithFFmpegLocked(ret < 0 ? ret : ctx->pb->error, "av_write_trailer");
        return false;
    }
    // A movie shorter than one fragment gets its header with the trailer.
    if (m_timecodeFlagsPending)
        patchTimecodeFlagsLocked();
    if (!m_fragmentInterval.isNumeric() || m_fragmentInterval.value <= 0)
        patchMetadataTypesLocked();
    m_status.store(Status::Completed);
    return true;
}

// The muxer and the file are released whether or not finishing worked. A failed file is left in
// place, and a repeated call returns false.
bool AssetWriter::finishWriting()
{
    std::lock_guard lk(m_lock);
    const bool ok = finishLocked();
    m_muxer.reset();
    closeFileLocked();
    return ok;
}

// The captured pointer keeps the writer alive until the work is done. The handler runs on the
// background queue, after success and failure alike, so it has to look at the status, and it is
// called without m_lock and may use the writer.
void AssetWriter::finishWritingWithCompletionHandler(std::function<void()> handler)
{
    auto self = shared_from_this();
    dispatch::global(dispatch::Priority::Background)->async([self, handler = std::move(handler)] {
        self->finishWriting();
        if (handler)
            handler();
    });
}

void AssetWriter::cancelWriting()
{
    std::lock_guard lk(m_lock);
    const Status s = m_status.load();
    if (s == Status::Completed || s == Status::Cancelled)
        return;
    m_muxer.reset();
    // Noted before the descriptor is reset. A writer cancelled before startWriting has created
    // nothing, and a file at its path is someone else's and must stay.
    const bool created = m_fd >= 0;
    closeFileLocked();
    for (const auto& t : m_tracks)
        t->heldAudio.reset();
    m_pendingUntilHeader.clear();
    // A writer that failed stays failed and keeps its file: the fragments of a fragmented movie
    // written before a full disk are still a readable recording.
    if (s == Status::Failed)
        return;
    m_status.store(Status::Cancelled);
    if (created)
        QFile::remove(m_url.toLocalFile());
}
