/*
 * Loading happens on the calling thread: it fills in the asset type and the video description and
 * marks the reader valid without looking at the URL. The first sample request allocates a zeroed
 * ARGB pixel buffer, stamps it with the start position and sets m_finishedReading, and later
 * requests return null while that flag stays set. m_frameDuration feeds the sample's timing, both
 * rate getters and the time scale of updatePlaybackDuration, so a change of frame duration has to
 * come before them.
 */
#include "media/readers/QLNLiveAssetReader.h"

#include <cmath>
#include <cstring>

#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"

namespace
{
constexpr int kLiveEventWidth = 1920;
constexpr int kLiveEventHeight = 1080;
} // namespace

void QLNLiveAssetReader::loadInfoWithMetadata(bool, bool, CompletionHandler completionHandler)
{
    m_assetType = QLNAssetTypeImage;
    m_videoFormatDescription =
        FormatDescription::createVideo(fourCC("img "), kLiveEventWidth, kLiveEventHeight);
    m_isValid = true;
    if (completionHandler)
        completionHandler();
}

SampleBufferRef QLNLiveAssetReader::nextSampleBufferForTrackIndex(int32_t*)
{
    if (m_finishedReading)
        return {};
    const QVariantMap attributes{
        {kCVPixelBufferIOSurfacePropertiesKey, QVariantMap{{kIOSurfaceIsGlobal, true}}}};
    const std::shared_ptr<PixelBuffer> pixels =
        PixelBuffer::create(kLiveEventWidth, kLiveEventHeight, kCVPixelFormatType_32ARGB, attributes);
    if (!pixels) {
        // A failed allocation ends the reading too, so the caller is not left asking for the frame
        // again.
        m_finishedReading = true;
        return {};
    }
    // Sized by bytesPerRow because rows may be padded beyond width times 4; zero in every channel,
    // alpha included, gives the transparent black.
    std::memset(pixels->baseAddress(), 0, pixels->bytesPerRow() * size_t(kLiveEventHeight));
    const FormatDescriptionRef description = FormatDescription::createVideoForImageBuffer(
        kCVPixelFormatType_32ARGB, kLiveEventWidth, kLiveEventHeight, {});
    const MediaTime at = startPosition();
    OSStatus status = 0;
    SampleBufferRef buffer = description ? SampleBuffer::createReadyWithImageBuffer(
                                               pixels, description, {m_frameDuration, at, at}, &status)
                                         : nullptr;
    if (!buffer)
        logMessage(QStringLiteral("Error: Unable to create sample buffer for live event (%1)").arg(status), 1,
                   true);
    m_finishedReading = true;
    return buffer;
}

void QLNLiveAssetReader::updatePlaybackDuration(double seconds)
{
    const CMTimeScale scale = m_frameDuration.timescale;
    // Rounds to the nearest tick: 10.5 seconds at the default 1/25 is 262.5 ticks, which becomes
    // 263/25, or 10.52 seconds.
    setDuration(MediaTime::make(std::llround(seconds * scale), scale));
    setOutPoint(duration());
}

double QLNLiveAssetReader::framerate() const
{
    // A zero duration value answers 0 instead of dividing by it; 1001/30000 answers about 29.97.
    return m_frameDuration.value ? double(m_frameDuration.timescale) / double(m_frameDuration.value) : 0;
}

MediaTime QLNLiveAssetReader::frameRateAsCMTime() const
{
    return MediaTime::make(m_frameDuration.timescale, int32_t(m_frameDuration.value));
}

bool QLNLiveAssetReader::setFrameDuration(const MediaTime& frameDuration)
{
    m_frameDuration = frameDuration;
    return true;
}

bool QLNLiveAssetReader::setDesiredDimensions(int32_t width, int32_t height)
{
    m_desiredWidth = width;
    m_desiredHeight = height;
    return true;
}
