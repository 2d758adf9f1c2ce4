/*
 * Reads the audio stream of a local file through libavformat and hands it out as sample buffers:
 * PCM in blocks of frames, coded audio one packet at a time. Loading opens the file, describes the
 * stream and sets the duration; until a format description exists, reads return nothing. Position
 * is counted in packets of a fixed number of frames, so a stream without such a number is refused.
 * A seek turns time into a packet number and may leave frames to drop, which the next packet read
 * settles. Seeks and reads share the demuxer, one packet and the leftover bytes without a lock, so
 * they must not overlap.
 */
#include "media/readers/QLNAudioAssetReader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeDatabase>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <turbojpeg.h>

#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace
{
// Reads are never cached by the reader; this is the demuxer's own buffer.
constexpr uint32_t kAudioDefaultMaxPacketSize = 2500;

// Protected MPEG-4 audio carries content the platform cannot decrypt.
bool audioMimeIsProtected(const QMimeType& type, const QString& suffix)
{
    // The comparison is case-sensitive; the caller passes the suffix in lower case.
    if (suffix == QLatin1String("m4p"))
        return true;
    // The type's aliases are searched too, since the database may list the protected name only as
    // an alias of its main type.
    const QStringList names = QStringList{type.name()} + type.aliases();
    return std::any_of(names.begin(), names.end(),
                       [](const QString& n) { return n.contains(QLatin1String("m4p")); });
}

// Decodes whatever image format Qt can read and encodes it as JPEG. An empty array means that
// decoding or encoding failed.
QByteArray audioJPEGFromImageData(const QByteArray& data)
{
    QImage image;
    if (!image.loadFromData(data) || image.isNull())
        return {};
    // The layout must match TJPF_RGB below: three bytes a pixel, no alpha.
    image = image.convertToFormat(QImage::Format_RGB888);
    tjhandle handle = tjInitCompress();
    if (!handle)
        return {};
    // With a null pointer and no flags, tjCompress2 allocates the output itself, so it has to go
    // back through tjFree, after the copy into the QByteArray.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    QByteArray out;
    // The row stride is passed because QImage pads rows to four bytes: a picture 5 pixels wide has
    // 15 bytes of colour in a row of 16.
    if (tjCompress2(handle, image.constBits(), image.width(), int(image.bytesPerLine()), image.height(),
                    TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) == 0)
        out = QByteArray(reinterpret_cast<const char*>(jpeg), qsizetype(size));
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

QByteArray audioJPEGFromPicture(const AVPacket& picture)
{
    const QByteArray data(reinterpret_cast<const char*>(picture.data), picture.size);
    // FF D8 is the JPEG start marker. Such a picture is passed on byte for byte, which spares a
    // second lossy encoding; other formats are converted.
    if (data.size() > 2 && uint8_t(data[0]) == 0xFF && uint8_t(data[1]) == 0xD8)
        return data;
    return audioJPEGFromImageData(data);
}
} // namespace

QLNAudioAssetReader::QLNAudioAssetReader(const QUrl& mediaURL, const QString& sourceDescription,
                                         std::shared_ptr<QLNDemuxingOptions> demuxingOptions)
    : QLNAssetReader(mediaURL, sourceDescription, std::move(demuxingOptions)), m_packet(makeAVPacket())
{
    // A zero duration with a valid timescale stands until loadInfo sets the real one.
    m_duration = MediaTime::make(0, 48000);
}

QLNAudioAssetReader::~QLNAudioAssetReader()
{
    // A load still running uses the file: let it finish first.
    waitForLoadInfo();
    close();
}

// Decides by file name alone: the file must exist, but its content is not read, so a file accepted
// here can still fail in open().
bool QLNAudioAssetReader::canOpenAssetWithMediaURL(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    const QFileInfo info(url.toLocalFile());
    if (!info.isFile())
        return false;
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(info.filePath(), QMimeDatabase::MatchExtension);
    return mimeTypeIsOfFamily(type, QLatin1String("audio/")) &&
           !audioMimeIsProtected(type, info.suffix().toLower());
}

// Does nothing when already open. On failure the format context is gone, the stream index is -1
// and m_isOpen stays false, so a later call tries again.
bool QLNAudioAssetReader::open()
{
    if (m_isOpen)
        return true;
    setLastFileModificationDate(lastModificationDateForFileAtURL(fileURL()));
    const QString path = fileURL().toLocalFile();
    // The whitelist keeps the demuxer to local files: a playlist-like file cannot make it open a
    // network address.
    AVDictionaryPtr options = avDictionary({{"protocol_whitelist", "file"}});
    // The open call replaces the dictionary behind this pointer with the entries it did not use,
    // so ownership leaves the smart pointer here and returns to it afterwards, also when the path
    // is empty and nothing is opened.
    AVDictionary* raw = options.release();
    Error error;
    m_format =
        path.isEmpty() ? nullptr : openAVFormatInput(QStringLiteral("file:") + path, nullptr, &raw, &error);
    options.reset(raw); // what the demuxer did not take
    if (m_format && avformat_find_stream_info(m_format.get(), nullptr) >= 0)
        m_streamIndex = av_find_best_stream(m_format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    else
        m_streamIndex = -1;
    // Reached for a file that did not open, one whose streams could not be probed and one without
    // audio, as av_find_best_stream reports failure with a negative value.
    if (m_streamIndex < 0) {
        m_format.reset();
        m_validationError = 10;
        return false;
    }
    // libavformat's MP4 and QuickTime demuxer has a list of names containing "mov". Its sample
    // table gives each packet a time, so seekToPacket can go straight to a packet instead of
    // counting from the start.
    const QString demuxer = QString::fromLatin1(m_format->iformat->name);
    m_exactSeek =
        m_format->iformat->flags & AVFMT_NOTIMESTAMPS ? false : demuxer.contains(QLatin1String("mov"));
    // Packet 0 is the file's first packet, priming packets (before the start time) included.
    const AVStream* stream = m_format->streams[m_streamIndex];
    const AVIndexEntry* first =
        m_exactSeek ? avformat_index_get_entry(m_format->streams[m_streamIndex], 0) : nullptr;
    m_originTS = first ? first->timestamp : stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    m_isOpen = true;
    m_assetType = QLNAssetTypeSound;
    return true;
}

void QLNAudioAssetReader::close()
{
    if (!m_isOpen)
        return;
    m_format.reset();
    m_streamIndex = -1;
    m_isOpen = false;
}

void QLNAudioAssetReader::loadInfoWithMetadata(bool, bool, CompletionHandler completionHandler)
{
    if (m_assetType == QLNAssetTypeSound) {
        if (completionHandler)
            completionHandler();
        return;
    }
    runLoadOnLoadInfoQueue([this] { loadInfo(); }, std::move(completionHandler));
}

// Fills m_asbd from the codec parameters and tells whether the stream can be counted in packets.
// The description is stored even when the answer is false, so callers must go by the return value.
bool QLNAudioAssetReader::fillStreamDescription()
{
    const AVCodecParameters* p = m_format->streams[m_streamIndex]->codecpar;
    AudioStreamBasicDescription a;
    a.mSampleRate = p->sample_rate;
    a.mChannelsPerFrame = uint32_t(std::max(0, p->ch_layout.nb_channels));
    // For PCM a packet is one frame, so packet numbers equal frame numbers. 16-bit stereo gives 2
    // × (16 / 8) = 4 bytes per frame, 24-bit stereo 6.
    const auto pcm = [&](AudioFormatFlags flags) {
        a.mFormatID = kAudioFormatLinearPCM;
        a.mBitsPerChannel = uint32_t(std::max(0, av_get_bits_per_sample(p->codec_id)));
        a.mFormatFlags = flags | kAudioFormatFlagIsPacked;
        a.mFramesPerPacket = 1;
        a.mBytesPerFrame = a.mChannelsPerFrame * (a.mBitsPerChannel / 8);
        a.mBytesPerPacket = a.mBytesPerFrame;
    };
    // The frame count libavformat found wins over the default. A default of 0 means there is no
    // fallback: without a count from the file the check at the end refuses the stream.
    const auto coded = [&](AudioFormatID format, int defaultFrames) {
        a.mFormatID = format;
        a.mFramesPerPacket = uint32_t(p->frame_size > 0 ? p->frame_size : defaultFrames);
    };
    constexpr AudioFormatFlags s = kAudioFormatFlagIsSignedInteger;
    constexpr AudioFormatFlags be = kAudioFormatFlagIsBigEndian;
    constexpr AudioFormatFlags f = kAudioFormatFlagIsFloat;
    switch (p->codec_id) {
    case AV_CODEC_ID_PCM_U8:
        pcm(0);
        break;
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
        pcm(s);
        break;
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32BE:
        pcm(s | be);
        break;
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE:
        pcm(f);
        break;
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64BE:
        pcm(f | be);
        break;
    case AV_CODEC_ID_MP3:
        // MPEG-1 Layer III, at 32 kHz and above, has 1152 frames per packet; the lower sampling
        // rates of MPEG-2 have 576.
        coded(kAudioFormatMPEGLayer3, p->sample_rate >= 32000 ? 1152 : 576);
        break;
    case AV_CODEC_ID_AAC:
        coded(kAudioFormatMPEG4AAC, 1024);
        break;
    case AV_CODEC_ID_AC3:
        coded(kAudioFormatAC3, 1536);
        break;
    case AV_CODEC_ID_EAC3:
        coded(kAudioFormatEnhancedAC3, 1536);
        break;
    case AV_CODEC_ID_ALAC:
        coded(kAudioFormatAppleLossless, 0);
        break;
    case AV_CODEC_ID_FLAC:
        coded(fourCC("flac"), 0); // counted only with a fixed block size
        break;
    default:
        // Formats without a fixed number of frames per packet (Vorbis) or without a description
        // here cannot be counted in packets.
        coded(0, 0);
        break;
    }
    m_asbd = a;
    // The channel count is the file's word (millions in a damaged header): it sizes every buffer,
    // so past what FFmpeg's own decoders take the file is refused.
    return a.mFormatID != 0 && a.mFramesPerPacket != 0 && (!a.isLinearPCM() || a.mBytesPerFrame != 0) &&
           a.mChannelsPerFrame <= kMaximumChannels;
}

// The steps go from opening to description to duration, and m_isValid is set last, so each early
// return before it leaves the asset without being marked valid.
void QLNAudioAssetReader::loadInfo()
{
    if (!open())
        return;
    if (!fillStreamDescription()) {
        m_validationError = 10;
        return;
    }
    const AVStream* stream = m_format->streams[m_streamIndex];
    QByteArray cookie;
    // AAC needs its configuration wrapped as a magic cookie, which the movie reader already knows
    // how to build; other codecs hand over their extradata unchanged.
    if (m_asbd.mFormatID == kAudioFormatMPEG4AAC && stream->codecpar->extradata_size > 0)
        cookie = QLNFFmpegMovieAssetReader::audioAACMagicCookieFromExtradata(
            stream->codecpar->extradata, stream->codecpar->extradata_size);
    else if (stream->codecpar->extradata_size > 0)
        cookie = QByteArray(reinterpret_cast<const char*>(stream->codecpar->extradata),
                            stream->codecpar->extradata_size);
    // One empty slot for the single track. nextSampleBufferForTrackIndex tests this slot and
    // returns nothing while it is empty.
    m_audioFormatDescriptionArray.assign(1, {});
    // The rate is the denominator of the sample time base in seeks and the timescale of the
    // duration, so it must be positive.
    if (m_asbd.mSampleRate <= 0) {
        m_isValid = false;
        m_validationError = 23;
        return;
    }
    FormatDescriptionRef description = FormatDescription::createAudio(m_asbd, nullptr, cookie);
    if (!description) {
        m_validationError = 6;
        return;
    }
    m_audioFormatDescriptionArray[0] = description;
    m_hasAudio = true;
    // The stream's own duration comes first, in its time base; the container's, in microseconds,
    // is the fallback. A stream duration of 441000 at 1/44100 is 10 s and becomes 441000/44100
    // again below.
    double seconds = 0;
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
        seconds = double(stream->duration) * av_q2d(stream->time_base);
    else if (m_format->duration > 0)
        seconds = double(m_format->duration) / AV_TIME_BASE;
    else {
        m_validationError = 6;
        return;
    }
    const int32_t scale = int32_t(std::lround(m_asbd.mSampleRate));
    // A damaged header's duration can lie beyond any sample count (the rounding overflows).
    if (!std::isfinite(seconds) || seconds * scale >= 0x1p62) {
        m_validationError = 6;
        return;
    }
    setDuration(MediaTime::make(std::llround(seconds * scale), scale));
    m_isValid = true;
}

// A non-zero m_maxPacketSize also marks that this has run: the first read calls it only while the
// size is 0. For coded audio the value is a starting size that nextCompressedBuffer raises when a
// larger packet comes.
void QLNAudioAssetReader::initReading()
{
    if (m_asbd.isLinearPCM() && m_asbd.mBytesPerPacket > 0) {
        m_maxPacketSize = m_asbd.mBytesPerPacket;
        std::printf("Max Packet size: %u\n", m_maxPacketSize);
    } else {
        m_maxPacketSize = kAudioDefaultMaxPacketSize;
    }
}

void QLNAudioAssetReader::seekToStartPoint()
{
    const MediaTime in = inPoint();
    // Without a positive in point nothing is sought and the demuxer stays where it is.
    if (in.value > 0)
        seekToTime((startPosition() + in).seconds(), true, false);
}

// Rounds the time to the nearest packet boundary and seeks there; both flags are ignored. MP3 at
// 44100 Hz and 1 s: frame 44100 lies 324 past packet 38 (38 × 1152 = 43776), less than half a
// packet, so packet 38 is taken.
void QLNAudioAssetReader::seekToTime(double seconds, bool, bool)
{
    const int64_t frames = m_asbd.mFramesPerPacket;
    // NaN has to go before the clamp, which would let it through to the rounding.
    if (!m_isOpen || frames <= 0 || std::isnan(seconds))
        return;
    // A time past the end (1e300 from a damaged item) lands at the end: the sample count of a
    // larger one overflows.
    const double end = std::max(0.0, duration().seconds());
    int64_t t = std::llround(std::clamp(seconds, 0.0, end) * m_asbd.mSampleRate);
    if (frames >= 2) {
        // Nearest multiple of the packet, an exact half going down.
        const int64_t rest = t % frames;
        t = rest * 2 > frames ? t - rest + frames : t - rest;
    }
    const int64_t packet = t / frames;
    // The read position moves only when the seek worked, because the out point is checked against
    // it.
    if (seekToPacket(packet))
        m_nextReadStartingPacket = packet;
}

// Places the demuxer so that the next audio packet read is the wanted one. Leftover bytes and the
// finished mark belong to the old position and are cleared first, whether or not the seek then
// succeeds.
bool QLNAudioAssetReader::seekToPacket(int64_t packet)
{
    AVStream* stream = m_format->streams[m_streamIndex];
    const int64_t frames = packet * m_asbd.mFramesPerPacket;
    m_pending.clear();
    m_pendingOffset = 0;
    m_skipFrames = 0;
    m_finishedReading = false;
    const AVRational sampleBase{1, int(std::lround(m_asbd.mSampleRate))};
    if (m_asbd.isLinearPCM() || m_exactSeek) {
        // PCM demuxers and sample tables seek to the frame; what the packet holds before it is
        // dropped by its time stamp.
        const int64_t ts = m_originTS + av_rescale_q(frames, sampleBase, stream->time_base);
        // The target is also the upper limit, so the demuxer may land before it but not after:
        // early frames can be dropped, missed ones could not be recovered.
        if (avformat_seek_file(m_format.get(), m_streamIndex, INT64_MIN, ts, ts, 0) < 0 &&
            avformat_seek_file(m_format.get(), m_streamIndex, INT64_MIN, ts, ts, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        // Stored as a negative number so that target 0 (-1) differs from nothing to skip (0).
        // Target 960 becomes -961; if the first packet then starts at frame 512, readAudioPacket
        // drops 448 frames.
        m_skipFrames = -frames - 1; // resolved against the first packet's time stamp
        return true;
    }
    // Raw streams: counted packet by packet from the first.
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    // Some raw formats cannot seek by time; going to byte 0 does the same job for the start of the
    // file.
    if (avformat_seek_file(m_format.get(), m_streamIndex, INT64_MIN, start, start, AVSEEK_FLAG_BACKWARD) <
            0 &&
        avformat_seek_file(m_format.get(), -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE) < 0)
        return false;
    // Packets before the target are read and discarded, so the cost grows with the position.
    // Running into the end of the file still counts as success: the next read then meets the end
    // and sets m_finishedReading.
    bool atEnd = false;
    for (int64_t i = 0; i < packet; ++i)
        if (!readAudioPacket(&atEnd))
            return atEnd;
    return true;
}

// Gets the next packet of the audio stream, after any frames a seek left to drop. On true, the
// data is either in m_packet or, for a PCM packet cut by a seek, in m_pending with m_packet
// emptied. On false, atEnd tells the end of the file from a read error.
bool QLNAudioAssetReader::readAudioPacket(bool* atEnd)
{
    *atEnd = false;
    for (;;) {
        // The packet is reused, so its data is valid only until the next call; callers copy what
        // they keep.
        av_packet_unref(m_packet.get());
        const int ret = av_read_frame(m_format.get(), m_packet.get());
        if (ret < 0) {
            *atEnd = ret == AVERROR_EOF;
            return false;
        }
        // Empty packets are passed over here, so a size of 0 after a true return can only mean the
        // cut PCM packet.
        if (m_packet->stream_index != m_streamIndex || m_packet->size <= 0)
            continue;
        if (m_skipFrames < 0) {
            // First packet after a timed seek: the frames before the target.
            const int64_t target = -m_skipFrames - 1;
            m_skipFrames = 0;
            const AVStream* stream = m_format->streams[m_streamIndex];
            // The decoding time stands in when there is no presentation time. With neither,
            // nothing is dropped and the packet is taken as the target.
            const int64_t ts = m_packet->pts != AV_NOPTS_VALUE ? m_packet->pts : m_packet->dts;
            if (ts != AV_NOPTS_VALUE) {
                const AVRational sampleBase{1, int(std::lround(m_asbd.mSampleRate))};
                const int64_t at = av_rescale_q(ts - m_originTS, stream->time_base, sampleBase);
                m_skipFrames = std::max<int64_t>(0, target - at);
            }
        }
        if (m_skipFrames > 0) {
            // Coded packets cannot be cut, so they are dropped whole.
            if (!m_asbd.isLinearPCM()) {
                m_skipFrames -= m_asbd.mFramesPerPacket;
                continue;
            }
            // PCM is cut at the frame. With 448 frames to drop, a packet of 400 goes entirely and
            // the next loses its first 48, which is 192 bytes in 16-bit stereo.
            const int64_t frames = m_packet->size / int64_t(m_asbd.mBytesPerFrame);
            if (m_skipFrames >= frames) {
                m_skipFrames -= frames;
                continue;
            }
            // What is left of this packet: the caller takes it from m_pending.
            const size_t offset = size_t(m_skipFrames) * m_asbd.mBytesPerFrame;
            m_skipFrames = 0;
            m_pending.assign(m_packet->data + offset, m_packet->data + m_packet->size);
            m_pendingOffset = 0;
            av_packet_unref(m_packet.get());
        }
        return true;
    }
}

// Returns one buffer, or null at the out point, at the end of the file or on failure;
// m_finishedReading is set for the first two only. The track index is optional and is written only
// along with a buffer.
SampleBufferRef QLNAudioAssetReader::nextSampleBufferForTrackIndex(int32_t* trackIndex)
{
    if (!m_isOpen || m_audioFormatDescriptionArray.empty() || !m_audioFormatDescriptionArray[0])
        return {};
    if (m_maxPacketSize == 0)
        initReading();
    // Only the PCM path uses this count, as a limit on the frames of one buffer; coded audio comes
    // one packet at a time.
    int64_t packets = m_asbd.mFramesPerPacket == 1 ? kPCMFramesPerBuffer : 1;
    const MediaTime out = outPoint();
    // An out point at the duration reads to the end: the last packet may be partial, and
    // priming packets come before the duration's first frame.
    if (out.value != 0 && out.timescale > 0 && out < m_duration) {
        // The out point is turned into whole packets, rounding down: 2 s of AAC at 48000 Hz is
        // 96000 / 1024 = 93 packets, so packet 92 is the last one returned.
        const int64_t outFrames = av_rescale(out.value, std::llround(m_asbd.mSampleRate), out.timescale);
        const int64_t outPacket = outFrames / m_asbd.mFramesPerPacket;
        if (m_nextReadStartingPacket >= outPacket) {
            m_finishedReading = true;
            return {};
        }
        packets = std::min(packets, outPacket - m_nextReadStartingPacket);
    }
    SampleBufferRef buffer = m_asbd.isLinearPCM() ? nextPCMBuffer(packets) : nextCompressedBuffer();
    if (buffer && trackIndex)
        *trackIndex = 0;
    return buffer;
}

// Gathers up to the given number of frames, which for PCM equals packets, taking leftover bytes
// before new packets so that the order is kept. The buffer can be shorter at the out point or the
// end of the file.
SampleBufferRef QLNAudioAssetReader::nextPCMBuffer(int64_t packets)
{
    const size_t bytesPerFrame = m_asbd.mBytesPerFrame;
    // The pool is asked for the full size even when less is wanted, so its blocks keep one size; a
    // short result is narrowed afterwards.
    const size_t wanted = size_t(kPCMFramesPerBuffer) * bytesPerFrame;
    const size_t limit = size_t(packets) * bytesPerFrame;
    BlockBufferRef block = m_pool.createBlockBuffer(wanted);
    if (!block)
        return {};
    uint8_t* dst = block->contiguousData();
    size_t filled = 0;
    bool atEnd = false;
    while (filled < limit) {
        if (m_pendingOffset < m_pending.size()) {
            const size_t n = std::min(limit - filled, m_pending.size() - m_pendingOffset);
            std::memcpy(dst + filled, m_pending.data() + m_pendingOffset, n);
            filled += n;
            m_pendingOffset += n;
            continue;
        }
        if (!readAudioPacket(&atEnd))
            break;
        if (m_packet->size == 0)
            continue; // a seek's partial packet went to m_pending
        const size_t n = std::min(limit - filled, size_t(m_packet->size));
        std::memcpy(dst + filled, m_packet->data, n);
        filled += n;
        // The part beyond the limit waits for the next call. Overwriting m_pending loses nothing,
        // since a packet is read only once the leftovers are used up.
        if (n < size_t(m_packet->size)) {
            m_pending.assign(m_packet->data + n, m_packet->data + m_packet->size);
            m_pendingOffset = 0;
        }
    }
    // Whole frames only: bytes of an incomplete last frame are left out of the buffer.
    const int64_t frames = int64_t(filled / bytesPerFrame);
    if (frames == 0) {
        // A read error also yields no frames but does not mark the reading as finished.
        if (atEnd)
            m_finishedReading = true;
        return {};
    }
    if (filled != wanted)
        block = BlockBuffer::createReferencing(block, 0, size_t(frames) * bytesPerFrame);
    const int32_t scale = int32_t(std::lround(m_asbd.mSampleRate));
    SampleBufferRef buffer =
        block ? SampleBuffer::createAudioReadyWithPacketDescriptions(block, m_audioFormatDescriptionArray[0],
                                                                     frames, MediaTime::make(0, scale), {})
              : nullptr;
    // Advances even when no buffer could be made, because the frames have already left the
    // demuxer.
    m_nextReadStartingPacket += frames;
    return buffer;
}

// Wraps one packet unchanged, with a packet description giving its size, since coded packets vary
// in length.
SampleBufferRef QLNAudioAssetReader::nextCompressedBuffer()
{
    bool atEnd = false;
    if (!readAudioPacket(&atEnd)) {
        if (atEnd)
            m_finishedReading = true;
        return {};
    }
    const size_t size = size_t(m_packet->size);
    // The size only grows, so later blocks hold the largest packet met so far. A packet of 3000
    // bytes raises the initial 2500, and smaller ones then get a narrowed reference to their part
    // of a block.
    m_maxPacketSize = std::max<uint32_t>(m_maxPacketSize, uint32_t(size));
    BlockBufferRef block = m_pool.createBlockBuffer(m_maxPacketSize);
    SampleBufferRef buffer;
    if (block) {
        std::memcpy(block->contiguousData(), m_packet->data, size);
        if (size != m_maxPacketSize)
            block = BlockBuffer::createReferencing(block, 0, size);
        AudioStreamPacketDescription packet;
        packet.mDataByteSize = uint32_t(size);
        const int32_t scale = int32_t(std::lround(m_asbd.mSampleRate));
        if (block)
            buffer = SampleBuffer::createAudioReadyWithPacketDescriptions(
                block, m_audioFormatDescriptionArray[0], 1, MediaTime::make(0, scale), {packet});
    }
    m_nextReadStartingPacket += 1;
    return buffer;
}

// Returns the cover as JPEG data, or an empty array when the file is not open, has no picture or
// the conversion fails.
QByteArray QLNAudioAssetReader::artwork() const
{
    if (!m_isOpen || !m_format)
        return {};
    std::vector<const AVStream*> pictures;
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        const AVStream* s = m_format->streams[i];
        // libavformat bounds each picture by its frame and the frame by its tag.
        if ((s->disposition & AV_DISPOSITION_ATTACHED_PIC) && s->attached_pic.data &&
            s->attached_pic.size > 0)
            pictures.push_back(s);
    }
    if (pictures.empty())
        return {};
    // MP4 keeps covers only; an ID3 tag names each picture's role.
    const bool sampleTable = QString::fromLatin1(m_format->iformat->name).contains(QLatin1String("mov"));
    // A single picture is taken whatever its role, as is the first in a file with a sample table.
    if (sampleTable || pictures.size() == 1)
        return audioJPEGFromPicture(pictures.front()->attached_pic);
    // Among several pictures only one marked as the front cover counts, and one that cannot be
    // converted gives way to the next so marked. Without any, the result is empty rather than some
    // other picture.
    for (const AVStream* s : pictures) {
        const AVDictionaryEntry* role = av_dict_get(s->metadata, "comment", nullptr, 0);
        if (role && std::strcmp(role->value, "Cover (front)") == 0) {
            const QByteArray jpeg = audioJPEGFromPicture(s->attached_pic);
            if (!jpeg.isEmpty())
                return jpeg;
        }
    }
    return {};
}

bool QLNAudioAssetReader::setFrameDuration(const MediaTime& frameDuration)
{
    m_frameDuration = frameDuration;
    return true;
}

double QLNAudioAssetReader::framerate() const
{
    // The rate is the inverse of the frame duration: 1001/30000 gives about 29.97. A duration of 0
    // gives 0 instead of a division by zero.
    return m_frameDuration.value ? double(m_frameDuration.timescale) / double(m_frameDuration.value) : 0;
}

MediaTime QLNAudioAssetReader::frameRateAsCMTime() const
{
    // The same inverse kept as an exact fraction: a duration of 1001/30000 becomes the rate
    // 30000/1001.
    return MediaTime::make(m_frameDuration.timescale, int32_t(m_frameDuration.value));
}

bool QLNAudioAssetReader::setDesiredDimensions(int32_t width, int32_t height)
{
    m_desiredWidth = width;
    m_desiredHeight = height;
    return true;
}
