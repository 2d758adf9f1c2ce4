// The engine's side of its outputs: the pull as the output's delegate, engine audio converted to
// the output's format, captions, VANC packets, the auxiliary outputs and the last frame.
#include <QByteArray>
#include <cstdio>
#include <cstring>

#include "core/log/QLNLogController.h"
#include "platform/captions/QLNCCUtilities.h"
#include "platform/captions/QLNSubtitlesPacketizer.h"
#include "platform/media/BlockBuffer.h"
#include "playout/audio/AudioSampleRateConverter.h"
#include "playout/directlink/QLNDirectLinkOutput.h"
#include "playout/engine/QLNEngineBase.h"
#include "playout/engine/QLNEngineDelegate.h"
#include "recorder/encoders/QLNThumbnailEncoder.h"

namespace
{

// Any differing field, mReserved included, makes the formats different and so leads
// setUpAudioConversion to create a converter.
bool sameAudioFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags &&
           a.mBytesPerPacket == b.mBytesPerPacket && a.mFramesPerPacket == b.mFramesPerPacket &&
           a.mBytesPerFrame == b.mBytesPerFrame && a.mChannelsPerFrame == b.mChannelsPerFrame &&
           a.mBitsPerChannel == b.mBitsPerChannel && a.mReserved == b.mReserved;
}

} // namespace

QLNEngineBase::QLNEngineBase()
    : m_thumbnailEncoder(std::make_unique<QLNThumbnailEncoder>()),
      m_liveSubtitlesPacketizer(std::make_unique<QLNSubtitlesPacketizer>(2, true))
{
    // The direct-link output is in the auxiliary list from construction, so startEngine, the pull
    // and stopEngine treat it like any other video entry, with no call to add it.
    auto directLink = std::make_shared<QLNDirectLinkOutput>();
    directLink->setLogDelegate(&QLNLogController::sharedLogController());
    m_auxiliaryOutputs.emplace_back(QLNVideoOutputRef(directLink));
    m_thumbnailEncoder->setDelegate(this);
}

QLNEngineBase::~QLNEngineBase()
{
    // The encoder was given a pointer to this object, so it is cleared before the engine's members
    // go.
    m_delegate = nullptr;
    m_thumbnailEncoder->setDelegate(nullptr);
    freeAudioConversion();
}

QUrl QLNEngineBase::screenShotURL() const
{
    std::lock_guard guard(m_screenShotLock);
    return m_screenShotURL;
}

void QLNEngineBase::setScreenShotURL(const QUrl& url)
{
    std::lock_guard guard(m_screenShotLock);
    m_screenShotURL = url;
}

void QLNEngineBase::addAuxiliaryOuput(const AuxiliaryOutput& output)
{
    std::lock_guard guard(m_auxiliaryLock);
    m_auxiliaryOutputs.push_back(output);
}

void QLNEngineBase::removeAuxiliaryOutput(const AuxiliaryOutput& output)
{
    std::lock_guard guard(m_auxiliaryLock);
    // Removes every entry equal to output, so one that was added twice is gone after a single
    // call.
    std::erase(m_auxiliaryOutputs, output);
}

void QLNEngineBase::enumerateAuxiliaryOutputUsingBlock(
    const std::function<void(const AuxiliaryOutput&, bool* stop)>& block)
{
    // Held while the blocks run, so the list cannot change under the loop. The pull forwards each
    // frame through here: a slow block delays both the frame and any thread adding or removing an
    // output.
    std::lock_guard guard(m_auxiliaryLock);
    bool stop = false;
    for (const AuxiliaryOutput& output : m_auxiliaryOutputs) {
        block(output, &stop);
        if (stop)
            break;
    }
}

void QLNEngineBase::setEngineASBD(const AudioStreamBasicDescription& asbd)
{
    std::lock_guard guard(m_audioFormatLock);
    m_engineASBD = asbd;
    // The cached description belongs to the old format, so it is dropped and made again on the
    // next request. The converter is not touched: it keeps the formats it was created with until
    // setUpAudioConversion runs again.
    m_engineAudioFormatDescription.reset();
}

AudioStreamBasicDescription QLNEngineBase::engineASBD() const
{
    std::lock_guard guard(m_audioFormatLock);
    return m_engineASBD;
}

FormatDescriptionRef QLNEngineBase::engineAudioFormatDescription()
{
    std::lock_guard guard(m_audioFormatLock);
    // Made on first request and then shared. Without a sample rate the result is null, and
    // forwardToAuxiliaryOutputs then passes on no audio sample buffer.
    if (!m_engineAudioFormatDescription && m_engineASBD.mSampleRate > 0)
        m_engineAudioFormatDescription = FormatDescription::createAudio(m_engineASBD);
    return m_engineAudioFormatDescription;
}

void QLNEngineBase::setUpAudioConversion(const AudioStreamBasicDescription& outputFormat)
{
    // Clearing first means that each early return below leaves no converter, which the pull takes
    // as "same format" or "no format" after looking at the sizes.
    freeAudioConversion();
    const AudioStreamBasicDescription engineFormat = engineASBD();
    // No output format (no output, or one not configured) or no engine format: nothing to
    // convert to, and the pull hands out no audio.
    if (outputFormat.mBytesPerFrame == 0 || engineFormat.mBytesPerFrame == 0 ||
        sameAudioFormat(engineFormat, outputFormat))
        return;
    QString error;
    // Channels map by position, 0 ... n-1: the first channels pass, extra output channels are
    // silent.
    m_videoOutputConverter = AudioSampleRateConverter::create(engineFormat, outputFormat, {}, &error);
    if (!m_videoOutputConverter) {
        logMessage(QStringLiteral("Failed to set channel map for output ASBD (err %1)").arg(error), 0, true);
        return;
    }
    // The pull computes its ring offsets from this stored format and not from what the output
    // reports at that moment, so they always match the size the buffer is given here.
    m_videoOutputFormat = outputFormat;
    m_videoOutputConvertedDataBuffer.assign(size_t(outputFormat.mBytesPerFrame) * kConvertedAudioFrames, 0);
    m_videoOutputConvertedDataSampleOffset = 0;
}

void QLNEngineBase::freeAudioConversion()
{
    m_videoOutputConverter.reset();
    m_videoOutputConvertedDataBuffer = {};
    m_videoOutputConvertedDataSampleOffset = 0;
    m_videoOutputFormat = {};
}

bool QLNEngineBase::startEngine()
{
    // The result is dropped on purpose: packets queued before the start would otherwise go out
    // with the first frame.
    VANCPacketsToInsertInOutputStream();
    const QLNVideoOutputRef output = selectedOutput();
    const AudioStreamBasicDescription outputFormat =
        output ? output->audioStreamBasicDescription() : AudioStreamBasicDescription();
    setUpAudioConversion(outputFormat);
    const QLNDisplayModeRef mode = output ? output->selectedDisplayMode() : nullptr;
    // Without a display mode the packetizer gets subtitle mode 1 and no HD. By height, 486 and 576
    // lines count as SD, 720 and 1080 as HD.
    m_liveSubtitlesPacketizer->setSubtitleMode(mode && mode->isPAL() ? 2 : 1);
    m_liveSubtitlesPacketizer->setIsHD(mode && mode->height() > 576);

    const AudioStreamBasicDescription engineFormat = engineASBD();
    enumerateAuxiliaryOutputUsingBlock([&](const AuxiliaryOutput& aux, bool*) {
        if (const auto* video = std::get_if<QLNVideoOutputRef>(&aux)) {
            const QLNVideoOutputRef& mirror = *video;
            if (mode)
                mirror->applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(mode);
            // Mirrors are set to the engine's channels and bits, not to the output's, because
            // forwardToAuxiliaryOutputs sends them the engine's unconverted audio. These settings
            // come before startPlayback.
            mirror->setNumberOfChannels(int(engineFormat.mChannelsPerFrame));
            mirror->setBitsPerChannel(int(engineFormat.mBitsPerChannel));
            if (output)
                mirror->setKeyModeAudioSource(output->keyModeAudioSource());
            if (auto* link = dynamic_cast<QLNDirectLinkOutput*>(mirror.get()))
                link->setMainOutputAudioStreamBasicDescription(outputFormat);
            Error error;
            // An auxiliary output that fails to start is logged and the loop goes on; it does not
            // change the result of startEngine.
            if (!mirror->startPlayback(&error))
                logMessage(QStringLiteral("%1 %2").arg(mirror->name(), error.localizedDescription()), 0,
                           true);
        } else {
            std::get<std::shared_ptr<QLNEngineAuxiliaryOutput>>(aux)->engineWillStart(this);
        }
    });
    return true;
}

bool QLNEngineBase::stopEngine()
{
    enumerateAuxiliaryOutputUsingBlock([&](const AuxiliaryOutput& aux, bool*) {
        if (const auto* video = std::get_if<QLNVideoOutputRef>(&aux))
            (*video)->stopPlaybackWithReason(QStringLiteral("Engine stopped"));
        else
            std::get<std::shared_ptr<QLNEngineAuxiliaryOutput>>(aux)->engineWillStop(this);
    });
    freeAudioConversion();
    // With the last frame gone, thumbnailJPEGDataUsingHeight returns an empty array until another
    // frame is pulled.
    setLastEnginePixelBuffer(nullptr);
    return true;
}

void QLNEngineBase::copyNextPixelBuffer(PixelBufferRef*, const void**, uint64_t, SampleBufferRef*,
                                        SampleBufferRef*, bool, uint64_t)
{
    // The base version leaves the output parameters as they were, so the pull carries on with a
    // null frame and no audio. A concrete engine supplies the frame by overriding this.
    std::fputs("Must be overriden !\n", stderr);
}

void QLNEngineBase::videoOutputCopyNextPixelBuffer(QLNVideoOutput* output, PixelBufferRef* pixelBuffer,
                                                   const void** audioSamples, uint64_t numberOfSamples,
                                                   SampleBufferRef* closedCaptionBuffer,
                                                   SampleBufferRef* timecodeSampleBuffer,
                                                   std::vector<QLNVANCPacketRef>* additionalVANCPackets,
                                                   bool preroll, uint64_t outputPTS, uint64_t)
{
    // Taken at the start of the pull: a packet added while the frame is being made goes with the
    // next one.
    std::vector<QLNVANCPacketRef> vanc = VANCPacketsToInsertInOutputStream();
    const QLNVideoOutputRef selected = selectedOutput();
    QLNVideoOutput* target = selected ? selected.get() : nullptr;
    (void)output; // the pull reads the engine's selected output, the one it was set up for
    const QLNDisplayModeRef mode = target ? target->selectedDisplayMode() : nullptr;
    const MediaTime frameDuration = mode ? mode->frameDurationAsCMTime() : MediaTime::make(1, 25);

    PixelBufferRef frame;
    const void* engineAudio = nullptr;
    SampleBufferRef captions;
    SampleBufferRef timecode;
    // The engine keeps ownership of the audio behind engineAudio. It has to stay valid until the
    // auxiliary outputs have been served and, when no conversion is needed, for the output that
    // receives the same pointer.
    copyNextPixelBuffer(&frame, &engineAudio, numberOfSamples, &captions, &timecode, preroll, outputPTS);

    // Read once, so that a change from another thread cannot have one frame treated as both on and
    // off. 0 is off, 1 on, 2 stopping.
    const int32_t subtitling = m_liveSubtitlingStatus.load();
    // Program captions are conformed for pictures wider than 720, such as 1280 or 1920; a 720-wide
    // SD picture keeps them as they are. If conforming gives nothing, the original captions go
    // out.
    if (subtitling == 0 && captions && mode && mode->width() > 720) {
        SampleBufferRef conformed = QLNCCUtilities::conformSampleBufferToCEA708(captions, frameDuration);
        if (conformed && conformed != captions)
            captions = conformed;
    }

    // The output's audio: the engine's unchanged in the same format, converted into the ring
    // otherwise, none when the output has no format to convert to.
    const void* outputAudio = engineAudio;
    const AudioStreamBasicDescription outputFormat =
        target ? target->audioStreamBasicDescription() : AudioStreamBasicDescription();
    if (m_videoOutputConverter && engineAudio && numberOfSamples > 0 &&
        numberOfSamples <= kConvertedAudioFrames) {
        // A frame's audio must lie in one piece, so one that would pass the end starts again at 0.
        // Were the ring 4000 sample frames long, pulls of 1920 would start at 0 and 1920, and the
        // third, ending at 5760, at 0 again. Moving on each time keeps the previous frame's audio
        // intact while the output may still read it.
        if (m_videoOutputConvertedDataSampleOffset + numberOfSamples > kConvertedAudioFrames)
            m_videoOutputConvertedDataSampleOffset = 0;
        uint8_t* destination =
            m_videoOutputConvertedDataBuffer.data() +
            size_t(m_videoOutputConvertedDataSampleOffset) * m_videoOutputFormat.mBytesPerFrame;
        const auto* source = static_cast<const uint8_t*>(engineAudio);
        uint8_t* const destinations[1] = {destination};
        if (m_videoOutputConverter->push(&source, uint32_t(numberOfSamples)) &&
            m_videoOutputConverter->pull(destinations, uint32_t(numberOfSamples), true) >= 0) {
            outputAudio = destination;
        } else {
            // This stretch of the ring may hold audio from an earlier round, which would be heard
            // again if it were not cleared.
            std::memset(destination, 0, size_t(numberOfSamples) * m_videoOutputFormat.mBytesPerFrame);
            outputAudio = destination;
        }
        m_videoOutputConvertedDataSampleOffset += uint32_t(numberOfSamples);
    } else if (m_videoOutputConverter || outputFormat.mBytesPerFrame == 0 ||
               engineASBD().mBytesPerFrame == 0) {
        // A converter that cannot take this frame, or no format on one side: no audio.
        outputAudio = nullptr;
    }

    if (subtitling != 0) {
        captions = m_liveSubtitlesPacketizer->copyNextSubtitleSampleBufferAtPTS(kCMTimeZero, frameDuration);
        // While stopping, the packetizer, now without a record, still supplies the captions for
        // kLiveSubtitlingStoppingFrames frames; program captions return on the frame after. The
        // exchange succeeds only if the status is still 2, so live subtitling switched on again in
        // the meantime stays on.
        if (subtitling == 2 && ++m_liveSubtitlingStoppingCounter >= kLiveSubtitlingStoppingFrames) {
            int32_t stopping = 2;
            m_liveSubtitlingStatus.compare_exchange_strong(stopping, 0);
        }
    }

    // Auxiliary outputs get the engine's own audio, not the converted copy. This must come before
    // vanc is moved out below.
    forwardToAuxiliaryOutputs(frame, engineAudio, numberOfSamples, captions, timecode, vanc, outputPTS);
    setLastEnginePixelBuffer(frame);
    if (pixelBuffer)
        *pixelBuffer = frame;
    if (audioSamples)
        *audioSamples = outputAudio;
    if (closedCaptionBuffer)
        *closedCaptionBuffer = captions;
    if (timecodeSampleBuffer)
        *timecodeSampleBuffer = timecode;
    if (additionalVANCPackets)
        *additionalVANCPackets = std::move(vanc);
}

void QLNEngineBase::forwardToAuxiliaryOutputs(const PixelBufferRef& pixelBuffer, const void* audioBuffer,
                                              uint64_t audioSampleCount,
                                              const SampleBufferRef& ccSampleBuffer,
                                              const SampleBufferRef& timecodeSampleBuffer,
                                              const std::vector<QLNVANCPacketRef>& additionalVANCPackets,
                                              uint64_t outputPTS)
{
    const AudioStreamBasicDescription engineFormat = engineASBD();
    SampleBufferRef audioSampleBuffer;
    // A flag of its own, since a null buffer can also mean no audio or a failure: either way the
    // attempt is made once a frame and not once per output. With video outputs alone it is not
    // made at all.
    bool audioSampleBufferMade = false;
    QString audioError;
    enumerateAuxiliaryOutputUsingBlock([&](const AuxiliaryOutput& aux, bool*) {
        if (const auto* video = std::get_if<QLNVideoOutputRef>(&aux)) {
            (*video)->sendFrame(pixelBuffer, audioBuffer, audioSampleCount, ccSampleBuffer,
                                timecodeSampleBuffer, additionalVANCPackets, engineFormat);
            return;
        }
        // One sample buffer a frame over the engine's memory, shared by every such output.
        if (!audioSampleBufferMade) {
            audioSampleBufferMade = true;
            const FormatDescriptionRef description = engineAudioFormatDescription();
            if (audioBuffer && audioSampleCount > 0 && description) {
                OSStatus status = 0;
                const size_t length = size_t(audioSampleCount) * engineFormat.mBytesPerFrame;
                BlockBufferRef block =
                    BlockBuffer::createWithMemory(const_cast<void*>(audioBuffer), length, {}, &status);
                // outputPTS is taken as a count of samples at the engine's rate: 96000 at 48000 Hz
                // gives a time of 2 seconds.
                if (block)
                    audioSampleBuffer = SampleBuffer::createAudioReadyWithPacketDescriptions(
                        block, description, int64_t(audioSampleCount),
                        MediaTime::make(int64_t(outputPTS), int32_t(engineFormat.mSampleRate)), {}, &status);
                if (!audioSampleBuffer)
                    audioError = QStringLiteral("Could not make the audio sample buffer of a frame (err %1)")
                                     .arg(status);
            }
        }
        std::get<std::shared_ptr<QLNEngineAuxiliaryOutput>>(aux)->engineWillSendPixelBuffer(
            this, pixelBuffer, audioSampleBuffer, ccSampleBuffer, timecodeSampleBuffer,
            additionalVANCPackets);
    });
    // Logged after the enumeration, so the auxiliary lock is not held during the call.
    if (!audioError.isEmpty())
        logMessage(audioError, 1, true);
}

void QLNEngineBase::videoOutputLogMessage(QLNVideoOutput*, const QString& text, int level, bool show)
{
    logMessage(text, level, show);
}

void QLNEngineBase::logMessage(const QString& text, int64_t level, bool show)
{
    QLNLogController::sharedLogController().logMessage(text, level, show);
}

void QLNEngineBase::logMessageWithLevel(int32_t level, bool show, const QString& message)
{
    logMessage(message, level, show);
}

void QLNEngineBase::addVANCPacket(const QLNVANCPacketRef& packet)
{
    std::lock_guard guard(m_vancLock);
    m_additionalVANCPackets.push_back(packet);
}

std::vector<QLNVANCPacketRef> QLNEngineBase::VANCPacketsToInsertInOutputStream()
{
    std::lock_guard guard(m_vancLock);
    // Reading and emptying are one step under the lock, so a packet goes out with one frame and
    // none is lost between the two.
    return std::exchange(m_additionalVANCPackets, {});
}

bool QLNEngineBase::liveSubtitlingEnabled() const
{
    // False while stopping (status 2) too, although the packetizer still supplies the captions
    // then; liveSubtitlingStatus() tells the two apart.
    return m_liveSubtitlingStatus.load() == 1;
}

int32_t QLNEngineBase::liveSubtitlingStatus() const
{
    return m_liveSubtitlingStatus.load();
}

void QLNEngineBase::setLiveSubtitlingEnabled(bool enabled)
{
    const int32_t status = m_liveSubtitlingStatus.load();
    // Enabling works from off and from stopping, the latter cutting the countdown short; disabling
    // acts only when the status is 1, so a second call does not restart the countdown. Both clear
    // the current record, so an old subtitle does not reappear.
    if (enabled && status != 1) {
        m_liveSubtitlesPacketizer->setLiveSubtitleRecordToDisplay(nullptr);
        m_liveSubtitlingStatus.store(1);
    } else if (!enabled && status == 1) {
        m_liveSubtitlesPacketizer->setLiveSubtitleRecordToDisplay(nullptr);
        // Reset before the status becomes 2, because the pull starts counting as soon as it sees
        // that value.
        m_liveSubtitlingStoppingCounter = 0;
        m_liveSubtitlingStatus.store(2);
    }
}

bool QLNEngineBase::displaySubtitleRecord(const std::shared_ptr<QLNSubtitleRecord>& record)
{
    // The record is handed over whatever the status; the result says whether live subtitling is
    // on. One given while it is off is cleared again by setLiveSubtitlingEnabled(true).
    m_liveSubtitlesPacketizer->setLiveSubtitleRecordToDisplay(record);
    return m_liveSubtitlingStatus.load() == 1;
}

void QLNEngineBase::setLastEnginePixelBuffer(const PixelBufferRef& pixelBuffer)
{
    std::lock_guard guard(m_lastPixelBufferLock);
    m_lastEnginePixelBuffer = pixelBuffer;
}

PixelBufferRef QLNEngineBase::lastEnginePixelBuffer() const
{
    std::lock_guard guard(m_lastPixelBufferLock);
    return m_lastEnginePixelBuffer;
}

QByteArray QLNEngineBase::thumbnailJPEGDataUsingHeight(uint64_t height)
{
    // Holding its own reference keeps the frame alive during encoding, even if the pull replaces
    // the last frame meanwhile. No frame yet gives an empty array.
    const PixelBufferRef frame = lastEnginePixelBuffer();
    if (!frame)
        return {};
    const QLNVideoOutputRef output = selectedOutput();
    return m_thumbnailEncoder->thumbnailDataFromPixelBuffer(frame, height, 0.5, output && output->force169());
}
