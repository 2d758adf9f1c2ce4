/*
 * Owns the lifetime, read-ahead and basic properties of a movie reader built on FFmpeg's demuxer.
 * setInput installs a demuxer with its I/O context, setStreams borrows stream pointers out of it,
 * and close tears both down under the reader lock. Packets read while looking for a stream's first
 * one are kept by reference in a first-in, first-out list, which nextBufferedPacket hands back in
 * the order read. The frame-rate, time-base and field-order getters read the borrowed video stream
 * and fall back to a default without one.
 */
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/engine/QLNFileSystemTypes.h"
#include "core/log/QLNLogController.h"
#include "core/log/QLNMaskedURL.h"
#include "core/text/QLNIndexSet.h"
#include "media/readers/QLNEngineValidation.h"
#include "platform/devices/QLNTimeValue.h"
#include "platform/media/FFmpeg.h"

namespace
{
// Shared by all readers in the process; atomic because one thread may set it while another reader
// consults it.
std::atomic<bool> g_createVideoFormatDescriptionForDNxHD{true};
} // namespace

bool QLNFFmpegMovieAssetReader::shouldCreateVideoFormatDescriptionForDNxHD()
{
    return g_createVideoFormatDescriptionForDNxHD.load();
}

QLNFFmpegMovieAssetReader::QLNFFmpegMovieAssetReader(const QUrl& mediaURL, const QString& sourceDescription,
                                                     std::shared_ptr<QLNDemuxingOptions> demuxingOptions)
    : QLNAssetReader(mediaURL, sourceDescription, std::move(demuxingOptions))
{
    m_fileContext.assetReader = this;
    // For a URL that is not a local file, all four flags keep their false defaults.
    if (mediaURL.isLocalFile()) {
        // One look at the mount table for all four: each look reads and parses it whole.
        const QLNVolumeCategory category =
            QLNFileSystemTypes::volumeCategoryForFileSystemTypeName(fileSystemAtPath(mediaURL.toLocalFile()));
        m_isOnSMB = category == QLNVolumeCategory::SMB;
        m_isOnNFS = category == QLNVolumeCategory::NFS;
        m_isOnHFS = category == QLNVolumeCategory::HFS;
        m_isOnAvidVolume = category == QLNVolumeCategory::AvidISIS;
    }
}

QLNFFmpegMovieAssetReader::~QLNFFmpegMovieAssetReader()
{
    // A load still running uses the reader: a network step blocked in it gives up, then it ends.
    m_streamContext.aborting.store(true);
    // The wait has to happen in this destructor, before close: by the time the base destructor
    // runs, the members a load works on are already gone.
    waitForLoadInfo();
    close();
    dropHeldPackets();
    m_ccQueue.clear();
}

void QLNFFmpegMovieAssetReader::setShouldCreateVideoFormatDescriptionForDNxHD(bool should)
{
    g_createVideoFormatDescriptionForDNxHD.store(should);
}

bool QLNFFmpegMovieAssetReader::printTimecodesFromFileAtURL(const QUrl& url)
{
    const auto fail = [&](const QString& why) {
        QLNLogController::sharedLogController().logMessage(
            QStringLiteral("MovieAssetReader: Error: Could not print the timecodes of %1 (%2)")
                .arg(QLNMaskedURL::stringWithURL(url), why),
            1, false);
        return false;
    };
    if (!url.isLocalFile())
        return fail(QStringLiteral("not a file"));
    QLNFFmpegMovieAssetReader reader(url, QStringLiteral("Debug print TC"));
    reader.loadInfo(false, false);
    // loadInfo returns nothing, so isValid is the only sign of its outcome; initReading and the
    // sample loop come only after it has passed.
    if (!reader.isValid())
        return fail(QLNEngineValidation::stringFromValidationErrorReason(reader.validationError()));
    reader.initReading();

    QString text;
    QLNIndexSet jumps;
    std::optional<int64_t> previous;
    uint64_t position = 0;
    int32_t track = 0;
    while (const SampleBufferRef sample = reader.nextSampleBufferForTrackIndex(&track)) {
        // Skipped before the counter moves, so positions number the timecode samples alone, from
        // 0.
        if (sample->mediaType() != kCMMediaType_TimeCode)
            continue;
        const std::optional<QLNTimeValue> value = QLNTimeValue::timeValueWithTimecodeSampleBuffer(sample);
        if (value) {
            // Compares in either direction, widened to 64 bits before subtracting. After frame
            // 101, frame 103 passes (2) while 104 (3) and 97 (4) are marked. The first readable
            // timecode has no predecessor and is never a jump.
            const bool jumped = previous && std::llabs(int64_t(value->frameNumber()) - *previous) >= 3;
            if (jumped)
                jumps.addIndex(position);
            text +=
                value->string() + (jumped ? QStringLiteral(" <---------") : QString()) + QLatin1Char('\n');
            previous = value->frameNumber();
        }
        // Counts samples whose timecode could not be read too. They add no line to the text, so a
        // position can be ahead of the line number; previous stays at the last readable value, and
        // the next jump is measured from there.
        ++position;
    }
    // The positions as the platform describes an index set, without its address.
    QStringList ranges;
    // A range is printed with its last member included: location 5 with length 3 gives "5-7", and
    // a single position gives just "5".
    for (const QLNIndexSet::Range& r : jumps.ranges())
        ranges << (r.length == 1 ? QString::number(r.location)
                                 : QStringLiteral("%1-%2").arg(r.location).arg(r.end() - 1));
    text += QStringLiteral("[number of indexes: %1 (in %2 ranges), indexes: (%3)]")
                .arg(jumps.count())
                .arg(jumps.ranges().size())
                .arg(ranges.join(QLatin1Char(' ')));

    const QFileInfo movie(url.toLocalFile());
    // completeBaseName strips only the last suffix, so "reel.01.mov" is listed in "reel.01.tc".
    const QString listing = QDir(movie.path()).filePath(movie.completeBaseName() + QStringLiteral(".tc"));
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failed write
    // leaves an earlier listing intact.
    QSaveFile out(listing);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0 || !out.commit())
        return fail(QStringLiteral("cannot write %1").arg(listing));
    return true;
}

QString QLNFFmpegMovieAssetReader::fileSystemAtPath(const QString& path)
{
    // The categories are looked up from this shortened name, by the constructor and the isPathIn
    // checks alike.
    return QLNFileSystemTypes::fileSystemTypeNameAtPath(path).left(16);
}

bool QLNFFmpegMovieAssetReader::isPathInSMB(const QString& path)
{
    return QLNFileSystemTypes::volumeCategoryForFileSystemTypeName(fileSystemAtPath(path)) ==
           QLNVolumeCategory::SMB;
}

bool QLNFFmpegMovieAssetReader::isPathInNFS(const QString& path)
{
    return QLNFileSystemTypes::volumeCategoryForFileSystemTypeName(fileSystemAtPath(path)) ==
           QLNVolumeCategory::NFS;
}

bool QLNFFmpegMovieAssetReader::isPathInHFS(const QString& path)
{
    return QLNFileSystemTypes::volumeCategoryForFileSystemTypeName(fileSystemAtPath(path)) ==
           QLNVolumeCategory::HFS;
}

bool QLNFFmpegMovieAssetReader::isPathInAvidVolume(const QString& path)
{
    return QLNFileSystemTypes::volumeCategoryForFileSystemTypeName(fileSystemAtPath(path)) ==
           QLNVolumeCategory::AvidISIS;
}

void QLNFFmpegMovieAssetReader::setInput(AVFormatInputPtr formatContext, AVIOContextPtr ioContext)
{
    m_streamDictionaries.clear();
    clearPacketBuffer();
    // The old demuxer goes before the I/O context it may still read through, and the stream
    // pointers are cleared because they pointed into that demuxer. A null formatContext leaves the
    // reader not open.
    m_formatContext.reset();
    m_ioContext.reset();
    setStreams(nullptr, nullptr, nullptr, nullptr);
    m_formatContext = std::move(formatContext);
    m_ioContext = std::move(ioContext);
    m_isOpen = m_formatContext != nullptr;
}

void QLNFFmpegMovieAssetReader::setStreams(AVStream* video, AVStream* closedCaptions, AVStream* quickTimeData,
                                           AVStream* timecode)
{
    // Borrowed pointers: the streams belong to the format context and die with it. Null means the
    // movie has no such stream.
    m_videoStream = video;
    m_ccStream = closedCaptions;
    m_quickTimeDataStream = quickTimeData;
    m_tmcdStream = timecode;
}

void QLNFFmpegMovieAssetReader::close()
{
    // First, without the lock: a network call blocked on another thread gives up at its next
    // check, and that thread then leaves the reader and its lock.
    m_streamContext.aborting.store(true);
    // Recursive, so a thread already holding it inside the reader can call close as well.
    std::lock_guard guard(m_readerLock);
    m_streamContext.isOpen.store(false);
    m_streamDictionaries.clear();
    clearPacketBuffer();
    m_codecContext.reset();
    // The demuxer first: it reads through the I/O context, which reads through the file.
    m_formatContext.reset();
    m_ioContext.reset();
    m_fileContext.closeFile();
    m_videoStream = m_ccStream = m_quickTimeDataStream = m_tmcdStream = nullptr;
    m_isOpen = false;
}

QVariantMap* QLNFFmpegMovieAssetReader::opaquePointerWithStream(const AVStream* stream)
{
    if (!stream)
        return nullptr;
    const auto it = m_streamDictionaries.find(stream->index);
    // The pointer leads into a map node: adding or removing other streams' entries does not move
    // it, but it dangles once this entry is removed or setInput or close clears the map.
    return it == m_streamDictionaries.end() ? nullptr : &it->second;
}

void QLNFFmpegMovieAssetReader::setOpaquePointer(const QVariantMap& dictionary, const AVStream* stream)
{
    if (stream)
        m_streamDictionaries[stream->index] = dictionary;
}

void QLNFFmpegMovieAssetReader::removeOpaquePointer(const AVStream* stream)
{
    if (stream)
        m_streamDictionaries.erase(stream->index);
}

// --- read-ahead list ---

void QLNFFmpegMovieAssetReader::bufferPacket(const AVPacket* packet)
{
    if (!packet)
        return;
    AVPacketPtr copy = makeAVPacket();
    // A reference when the data is reference-counted, a copy into a new buffer otherwise (DV
    // demuxers hand out data they reuse).
    if (!copy || av_packet_ref(copy.get(), packet) < 0)
        return;
    m_bufferedPackets.push_back(std::move(copy));
}

bool QLNFFmpegMovieAssetReader::nextBufferedPacket(AVPacket* packet)
{
    if (m_bufferedPackets.empty() || !packet)
        return false;
    // av_packet_move_ref overwrites its destination without releasing it, so the caller's old data
    // must be dropped first or it leaks. When the list is empty the caller's packet is left
    // untouched.
    av_packet_unref(packet);
    av_packet_move_ref(packet, m_bufferedPackets.front().get());
    m_bufferedPackets.pop_front();
    return true;
}

void QLNFFmpegMovieAssetReader::clearPacketBuffer()
{
    m_bufferedPackets.clear();
}

int QLNFFmpegMovieAssetReader::nextPacketAndBufferIt(AVPacket* packet)
{
    const int ret = localAvReadFrame(packet);
    // The caller and the list each hold their own reference, so the caller may unref its packet
    // without affecting the buffered one.
    if (ret >= 0)
        bufferPacket(packet);
    return ret;
}

AVPacketPtr QLNFFmpegMovieAssetReader::nextPacketForStreamIndex(int streamIndex, bool addToBufferedPackets)
{
    int64_t bytesRead = 0;
    for (;;) {
        AVPacketPtr packet = makeAVPacket();
        if (!packet || localAvReadFrame(packet.get()) < 0)
            return {};
        bytesRead += packet->size;
        if (addToBufferedPackets)
            bufferPacket(packet.get());
        // Tested before the bound, so a wanted packet is returned even if it crosses it. With a 64
        // MiB bound and 60 MiB read, a 10 MiB packet is returned if it matches; otherwise the
        // search ends at 70 MiB. Packets already buffered stay in the list after giving up.
        if (packet->stream_index == streamIndex)
            return packet;
        if (bytesRead > m_maximumLookAheadBytes) {
            logMessage(QStringLiteral("MovieAssetReader: %1: no packet of stream %2 in the first %3 bytes")
                           .arg(fileURL().fileName())
                           .arg(streamIndex)
                           .arg(bytesRead),
                       1, false);
            return {};
        }
    }
}

AVPacketPtr QLNFFmpegMovieAssetReader::firstPacketForStreamIndex(int streamIndex)
{
    for (const AVPacketPtr& waiting : m_bufferedPackets) {
        if (waiting->stream_index == streamIndex) {
            AVPacketPtr copy = makeAVPacket();
            // A new reference, so the packet keeps its place in the list and is still delivered
            // when reading starts.
            if (copy && av_packet_ref(copy.get(), waiting.get()) >= 0)
                return copy;
            // Does not read on: the next packet from the demuxer would be a later one, not the
            // stream's first.
            return {};
        }
    }
    return nextPacketForStreamIndex(streamIndex, true);
}

// --- properties ---

QSizeF QLNFFmpegMovieAssetReader::decodedFrameSize() const
{
    return m_videoFormatDescription ? m_decodedFrameSize : QLNAssetReader::decodedFrameSize();
}

double QLNFFmpegMovieAssetReader::framerate() const
{
    return m_videoStream ? av_q2d(m_videoStream->avg_frame_rate) : 0.0;
}

MediaTime QLNFFmpegMovieAssetReader::frameRateAsCMTime() const
{
    if (!m_videoStream)
        return MediaTime::make(1, 1);
    // The rate as a fraction: 30000/1001 gives value 30000 at timescale 1001, about 29.97 frames
    // per second. frameDuration swaps the two for 1001/30000 of a second.
    return MediaTime::make(m_videoStream->avg_frame_rate.num, m_videoStream->avg_frame_rate.den);
}

MediaTime QLNFFmpegMovieAssetReader::frameDuration() const
{
    if (!m_videoStream)
        return MediaTime::make(1, 1);
    return MediaTime::make(m_videoStream->avg_frame_rate.den, m_videoStream->avg_frame_rate.num);
}

bool QLNFFmpegMovieAssetReader::isSeekableLiveStream() const
{
    // A known positive duration is what separates a seekable stream from an open-ended one.
    return isLiveStream() && m_videoStream && m_videoStream->duration > 0 &&
           m_videoStream->duration != AV_NOPTS_VALUE;
}

AVRational QLNFFmpegMovieAssetReader::videoStreamTimeBase() const
{
    // A zero numerator over 1 turns any tick count into 0 and keeps the denominator usable as a
    // divisor.
    return m_videoStream ? m_videoStream->time_base : AVRational{0, 1};
}

int32_t QLNFFmpegMovieAssetReader::fieldOrder() const
{
    return m_videoStream ? int32_t(m_videoStream->codecpar->field_order) : QLNAssetReader::fieldOrder();
}

QVariantMap QLNFFmpegMovieAssetReader::sampleDescriptionExtensionAtoms() const
{
    if (!m_videoFormatDescription)
        return {};
    return m_videoFormatDescription->extension(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms)
        .toMap();
}
