// Starting a recording: a recording context, and for every destination of the settings a file
// writer, a new or shared video encoder, the audio encoders of its tracks and its sidecar.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/tokens/QLNToken.h"
#include "recorder/encoders/QLNEncoderSettingsKeys.h"
#include "recorder/engine/QLNEncoderRegistry.h"
#include "recorder/engine/QLNRecorderEngine.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"
#include "recorder/metadata/QLNXMLMetadataSidecar.h"
#include "recorder/writers/QLNAVFQuickTimeFileWriter.h"
#include "recorder/writers/QLNQuickTimeFileWriter.h"

namespace
{

// Speaker position of AudioVideoPresetAudioTrackTag as a channel label.
AudioChannelLabel channelLabelForTag(int64_t tag)
{
    switch (tag) {
    case 1:
        return 3; // centre
    case 2:
        return 1; // left
    case 3:
        return 2; // right
    case 4:
        return 5; // left surround
    case 5:
        return 6; // right surround
    case 6:
        return 7; // left centre
    case 7:
        return 8; // right centre
    case 8:
        return 4; // LFE
    case 9:
        return 42; // mono
    default:
        return 0;
    }
}

bool holdsRecordingNameToken(const QVariantList& tokens)
{
    for (const QVariant& element : tokens) {
        QString code;
        if (element.metaType() == QMetaType::fromType<QLNToken>())
            code = element.value<QLNToken>().codeName();
        else if (element.metaType() == QMetaType::fromType<QString>())
            code = element.toString();
        if (code.section(QLatin1Char('#'), 0, 0) == QLNToken::RecordingName)
            return true;
    }
    return false;
}

// The folder exists, or can be made the way the writer will make it, and files can be created
// in it.
bool folderIsUsable(const QString& path)
{
    QString error;
    QString converted;
    if (!QLNBaseFileWriter::createMissingDirectoryForFileAtPath(QDir(path).filePath(QStringLiteral("file")),
                                                                &error, &converted))
        return false;
    return ::access(QFile::encodeName(QFileInfo(converted).path()).constData(), W_OK) == 0;
}

std::shared_ptr<QLNAVFQuickTimeFileWriter> makeAssetWriter(const QVariantMap& destination, bool fragmented)
{
    auto writer = QLNAVFQuickTimeFileWriter::create();
    if (fragmented)
        writer->setShouldGenerateFragmentedMovie(true);
    writer->setSplitFiles(destination.value(DestinationQTIsSwitchFileEnabled).toBool());
    if (writer->splitFiles())
        writer->setSplitFileInterval(destination.value(DestinationQTSwitchFileInterval).toULongLong());
    writer->setEmbedMetadata(destination.value(DestinationEmbeddedMetadata).toBool());
    if (destination.contains(DestinationQTFileType))
        writer->setFileType(destination.value(DestinationQTFileType).toString());
    return writer;
}

std::shared_ptr<QLNQuickTimeFileWriter> makeGrowingFileWriter(const QVariantMap& destination,
                                                              const QVariantMap& videoSettings,
                                                              const QLNDisplayModeRef& mode)
{
    auto writer = QLNQuickTimeFileWriter::create();
    if (destination.contains(DestinationQTEditWhileIngestDuration))
        writer->setSegmentDurationInSeconds(
            destination.value(DestinationQTEditWhileIngestDuration).toDouble());
    writer->setCodec(videoSettings.value(QLNEncoderSettingsKeys::codec).toUInt());
    writer->setFrameDimensions(QSizeF(mode->width(), mode->height()));
    writer->setLoop(destination.value(DestinationQTEditWhileIngestLoop).toBool());
    writer->setUpdateMovieDuration(destination.value(DestinationQTEditWhileIngestUpdate, true).toBool());
    writer->setSplitWhenReachingDuration(destination.value(DestinationQTEditWhileIngestAutoSplit).toBool() ||
                                         destination.value(DestinationQTIsSwitchFileEnabled).toBool());
    if (destination.value(shouldAppend).toBool()) {
        writer->setShouldAppend(true);
        writer->setAppendFilePath(destination.value(appendFilePath).toString());
        writer->setAppendFrameIndex(destination.value(appendFrameIndex).toULongLong());
        writer->setLoopIndex(destination.value(loopIndex).toULongLong());
    }
    writer->setEmbedMetadata(destination.value(DestinationEmbeddedMetadata).toBool());
    if (destination.contains(writeGlobalTimecode))
        writer->setWriteGlobalTimecodeSample(destination.value(writeGlobalTimecode).toBool());
    if (destination.contains(preallocateOnXsan))
        writer->setPreallocateOnXsan(destination.value(preallocateOnXsan).toBool());
    if (destination.contains(classicIncreaseDuration))
        writer->setIncreaseDurationWhenReachingDuration(destination.value(classicIncreaseDuration).toBool());
    return writer;
}

// The channel layout and the input channel map of one audio track of a preset.
void applyChannelMap(QLNAudioEncoder& encoder, const QVariantList& channels)
{
    AudioChannelLayout layout;
    layout.mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
    layout.mChannelBitmap = 0;
    std::vector<int32_t> map;
    for (const QVariant& channelEntry : channels) {
        const QVariantMap channel = channelEntry.toMap();
        AudioChannelDescription description;
        description.mChannelLabel =
            channelLabelForTag(channel.value(AudioVideoPresetAudioTrackTag).toLongLong());
        layout.mChannelDescriptions.push_back(description);
        map.push_back(int32_t(channel.value(AudioVideoPresetAudioTrackDeviceChannel).toLongLong() - 1));
    }
    encoder.setChannelMap(map.data(), map.size());
    encoder.setChannelLayout(&layout);
}

// The growing file lays every frame, audio and caption sample out at a fixed place; without a
// layout (no frame slot size, audio without a constant sample size) it can never make a file.
bool writerCanMakeFiles(const QLNBaseFileWriter& writer)
{
    const auto* growing = dynamic_cast<const QLNQuickTimeFileWriter*>(&writer);
    return !growing || growing->layout().has_value();
}

} // namespace

// The values of one destination dictionary that its set-up steps read.
struct QLNRecorderEngine::DestinationStart {
    QVariantMap destination;
    QLNDisplayModeRef mode;
    std::shared_ptr<QLNRecordingContext> context;
    QString uniqueID;
    QString displayName;
    QString name;
    QString path;
    QVariantMap preset;
    QVariantMap videoSettings;
    std::optional<QLNVideoEncoderClass> videoClass;
    QVariantList tokens;

    void fail(StartState& state, const QString& text, int32_t origin) const
    {
        state.messages.push_back({text, origin, uniqueID, 0, true});
    }
};

bool QLNRecorderEngine::startRecording(const QVariantList& settings, const QLNMetadataItemList& metadata)
{
    if (m_status.load() != QLNRecorderStatusStopped)
        return true;
    const std::shared_ptr<PreparedRecording> prepared = prepareDestinations(settings, metadata);
    return prepared && switchToPreparedRecording(*prepared);
}

std::shared_ptr<QLNPreparedRecording> QLNRecorderEngine::prepareRecording(const QVariantList& settings,
                                                                          const QLNMetadataItemList& metadata)
{
    return prepareDestinations(settings, metadata);
}

bool QLNRecorderEngine::startPreparedRecording(const std::shared_ptr<QLNPreparedRecording>& preparedRecording)
{
    if (m_status.load() != QLNRecorderStatusStopped)
        return true;
    const auto prepared = std::dynamic_pointer_cast<PreparedRecording>(preparedRecording);
    if (!prepared || prepared->started)
        return false;
    const QLNVideoInputRef input = selectedInput();
    const QLNDisplayModeRef mode = input ? input->selectedDisplayMode() : nullptr;
    // Encoders made for another mode would not fit its frames: the rare start just after a mode
    // change is set up here instead.
    if (!mode || !prepared->mode || !mode->isEqualTo(*prepared->mode))
        return startRecording(prepared->settings, prepared->metadata);
    return switchToPreparedRecording(*prepared);
}

std::shared_ptr<QLNRecorderEngine::PreparedRecording>
QLNRecorderEngine::prepareDestinations(const QVariantList& settings, const QLNMetadataItemList& metadata)
{
    const QLNVideoInputRef input = selectedInput();
    auto prepared = std::make_shared<PreparedRecording>();
    prepared->mode = input ? input->selectedDisplayMode() : nullptr;
    prepared->settings = settings;
    prepared->metadata = metadata;
    prepared->context = std::make_shared<QLNRecordingContext>(this);

    StartState state;
    if (prepared->mode) {
        for (const QVariant& entry : settings) {
            const QVariantMap destination = entry.toMap();
            setUpDestination(destination, prepared->mode, prepared->context, metadata, state);
            // Appending to a file counts its frames as recorded already.
            if (destination.value(DestinationQTEditWhileIngestType).toLongLong() == 0 &&
                destination.value(shouldAppend).toBool()) {
                const MediaTime fd = prepared->mode->frameDurationAsCMTime();
                prepared->recordedBefore = MediaTime::make(
                    int64_t(destination.value(appendFrameIndex).toULongLong()) * fd.value, fd.timescale);
            }
        }
    }
    prepared->growingFilesOnly = state.growingFilesOnly;
    // Taken out the way a failing destination is (its own encoders stopped, its writer
    // cancelled), before the recording is announced, so the others start alone.
    for (const QLNFileWriterRef& writer : state.cannotMakeFiles)
        detachDestinationFrom(prepared->context, writer.get(), false);
    const bool none = prepared->context->fileWriters().empty();
    if (none) {
        // Said first, then why each destination was refused.
        state.messages.insert(
            state.messages.begin(),
            StartMessage{QStringLiteral("Error: Could not start recording: no valid destination"),
                         QLNRecorderLogOriginInput, input ? input->uniqueID() : QString(), 0, true});
        prepared.reset(); // nothing was made that needs undoing
    }
    for (const StartMessage& m : state.messages)
        logMessage(m.message, m.origin, m.identifier, m.level, m.show);
    return prepared;
}

bool QLNRecorderEngine::switchToPreparedRecording(PreparedRecording& prepared)
{
    const QLNFileWriterList writers = prepared.context->fileWriters();
    if (writers.empty())
        return false;
    prepared.started = true;
    m_recordingContextSemaphore.wait();
    m_recordingContext = prepared.context;
    m_recordingContextSemaphore.signal();
    setTotalTimeRecorded(prepared.recordedBefore);
    m_canPauseRecording.store(prepared.growingFilesOnly);
    {
        std::lock_guard g(m_propertyLock);
        m_recordingStartDate = QDateTime::currentDateTime();
        m_recordingSettings = prepared.settings;
        m_metadata = prepared.metadata;
    }
    QStringList ids;
    for (const QLNFileWriterRef& writer : writers)
        ids.append(writer->uniqueID());
    setRecordingDestinationsList(ids);
    setStatus(QLNRecorderStatusRecording);
    return true;
}

QLNRecorderEngine::PreparedRecording::~PreparedRecording()
{
    if (started || !context)
        return;
    // Never started: the encoders and writers end without a frame, so no file was made.
    context->setIsFinishing(true);
    context->finish();
}

void QLNRecorderEngine::setUpDestination(const QVariantMap& destination, const QLNDisplayModeRef& mode,
                                         const std::shared_ptr<QLNRecordingContext>& context,
                                         const QLNMetadataItemList& metadata, StartState& state)
{
    DestinationStart d;
    d.destination = destination;
    d.mode = mode;
    d.context = context;
    d.uniqueID = destination.value(DestinationUniqueID).toString();
    d.displayName = destination.value(DestinationDisplayName).toString();
    d.name = destination.value(fileName).toString();
    d.path = destination.value(localPath).toString();
    d.preset = destination.value(audioVideoEncoderArray).toList().value(0).toMap();
    d.videoSettings = d.preset.value(AudioVideoPresetVideoEncoderSettings).toMap();
    d.videoClass =
        QLNEncoderRegistry::videoEncoderClass(d.preset.value(AudioVideoPresetVideoEncoderClass).toString());
    d.tokens = destination.value(DestinationTokensV3).toList();

    if (!destinationIsRecordable(d, state))
        return;
    const std::shared_ptr<QLNBaseFileWriter> writer = makeFileWriter(d);
    if (!writer)
        return;
    configureFileWriter(*writer, d);

    const VideoEncoderChoice video = videoEncoderForDestination(d, state);
    if (video.encoder)
        attachWriterToVideoEncoder(writer, video.encoder, d);
    std::vector<std::shared_ptr<QLNAudioEncoder>> audioEncoders;
    const bool audioSetUp = !video.encoder || setUpAudioEncoders(writer, d, state, audioEncoders);
    writer->setNumberOfAudioTracks(int64_t(audioEncoders.size()));
    if (!video.encoder || !audioSetUp) {
        leaveOutDestination(writer, video, audioEncoders, d);
        return;
    }

    if (destination.value(DestinationQTEditWhileIngestType).toLongLong() != 0)
        state.growingFilesOnly = false;
    attachMetadata(*writer, d, metadata);
    writer->setup();
    if (!context->inputNodeArray().contains(std::static_pointer_cast<QLNEngineNode>(video.encoder)))
        context->inputNodeArray().append(video.encoder);
    if (!writerCanMakeFiles(*writer))
        state.cannotMakeFiles.push_back(writer);
}

// Path and name, encoder class and format type; a destination left out is reported, except for
// a format type other than 0, which is not for this recorder.
bool QLNRecorderEngine::destinationIsRecordable(const DestinationStart& d, StartState& state)
{
    // A folder that cannot be made or written is refused here, before any file exists, rather
    // than failing at the first frame.
    const bool nameOK = !d.name.isEmpty() || (!d.tokens.isEmpty() && !holdsRecordingNameToken(d.tokens));
    if (d.path.isEmpty() || !nameOK || !folderIsUsable(d.path)) {
        d.fail(state,
               QStringLiteral("Error: Path or file name is invalid for destination %1").arg(d.displayName),
               QLNRecorderLogOriginDestination);
        return false;
    }
    if (!d.videoClass) {
        d.fail(state, QStringLiteral("Error: encoder class is invalid for destination %1").arg(d.displayName),
               QLNRecorderLogOriginDestination);
        return false;
    }
    return d.destination.value(DestinationFormatType).toLongLong() == 0;
}

// The writer kind the destination asks for, with its own settings; none for an unknown kind.
std::shared_ptr<QLNBaseFileWriter> QLNRecorderEngine::makeFileWriter(const DestinationStart& d)
{
    const int64_t writerType = d.destination.value(DestinationQTEditWhileIngestType).toLongLong();
    if (writerType == 1 || writerType == -1)
        return makeAssetWriter(d.destination, writerType == 1);
    if (writerType != 0)
        return nullptr;
    auto writer = makeGrowingFileWriter(d.destination, d.videoSettings, d.mode);
    {
        std::lock_guard g(m_destinationsLock);
        writer->setAsyncWriterHooks(m_asyncWriterHooks);
    }
    if (writer->shouldAppend()) {
        // The recording's duration counts the frames already in the file.
        const MediaTime frameDuration = d.mode->frameDurationAsCMTime();
        setTotalTimeRecorded(MediaTime::make(int64_t(writer->appendFrameIndex()) * frameDuration.value,
                                             frameDuration.timescale));
    }
    return writer;
}

void QLNRecorderEngine::setAsyncWriterHooks(QLNAsyncWriter::Hooks hooks)
{
    std::lock_guard g(m_destinationsLock);
    m_asyncWriterHooks = std::move(hooks);
}

void QLNRecorderEngine::setVideoEncodeHookForTesting(std::function<void()> hook)
{
    std::lock_guard g(m_destinationsLock);
    m_videoEncodeHook = std::move(hook);
}

// The settings every writer kind shares.
void QLNRecorderEngine::configureFileWriter(QLNBaseFileWriter& writer, const DestinationStart& d)
{
    writer.setDelegate(this);
    writer.setDestinationPath(d.path);
    writer.setFileName(d.name);
    if (d.destination.contains(reelName))
        writer.setReelName(d.destination.value(reelName).toString());
    writer.setEraseExistingFile(d.destination.value(DestinationEraseExistingFiles).toBool());
    writer.setDestinationName(d.displayName);
    if (QLNRecorderEngineDelegate* owner = delegate()) {
        if (const auto source = owner->displayName())
            writer.setSourceName(*source);
    }
    writer.setAVPresetName(d.preset.value(AudioVideoPresetName).toString());
    if (!d.tokens.isEmpty())
        writer.setTokens(d.tokens);
    writer.setUniqueID(d.uniqueID);
    writer.setFrameDuration(d.mode->frameDurationAsCMTime());
}

// The encoder of an earlier destination of the same class, settings and size, or a new one;
// none (reported) when a new one cannot be set up.
QLNRecorderEngine::VideoEncoderChoice QLNRecorderEngine::videoEncoderForDestination(const DestinationStart& d,
                                                                                    StartState& state)
{
    const int32_t W = d.mode->width();
    const int32_t H = d.mode->height();
    const QLNVideoEncoderClass& videoClass = *d.videoClass;
    const QString hash = videoClass.hashForSettingsDictionary(d.videoSettings);
    if (!videoClass.isPassthrough) {
        for (const QLNEngineNodeRef& node : std::as_const(d.context->inputNodeArray())) {
            auto candidate = std::dynamic_pointer_cast<QLNBaseVideoEncoder>(node);
            if (candidate && videoClass.isInstance(candidate.get()) &&
                videoClass.hashForSettingsDictionary(candidate->settingsDictionary()) == hash &&
                candidate->inputWidth() == W && candidate->inputHeight() == H)
                return {candidate, false};
        }
    }
    const QLNVideoInputRef input = selectedInput();
    auto made = videoClass.make();
    made->setDelegate(d.context.get());
    made->setSettingsDictionary(d.videoSettings);
    if (made->width() == 0)
        made->setWidth(W);
    if (made->height() == 0)
        made->setHeight(H);
    made->setIncomingPixelFormat(input->bufferFormat());
    made->setFieldDominance(d.mode->fieldDominance());
    made->setInputFrameRate(d.mode->frameRateAsCMTime());
    made->setInputWidth(W);
    made->setInputHeight(H);
    made->setIs169(d.destination.value(force169AspectRatio).toBool());
    {
        std::lock_guard g(m_destinationsLock);
        if (m_videoEncodeHook)
            made->setEncodeHookForTesting(m_videoEncodeHook);
    }
    QString error;
    if (!made->setupWithError(&error)) {
        if (!error.isEmpty())
            d.fail(state, error, QLNRecorderLogOriginEncoder);
        made->setDelegate(nullptr);
        return {};
    }
    d.context->addVideoEncoder(made);
    return {made, true};
}

// The writer takes the encoder's frame geometry and is registered for its frames.
void QLNRecorderEngine::attachWriterToVideoEncoder(const std::shared_ptr<QLNBaseFileWriter>& writer,
                                                   const std::shared_ptr<QLNBaseVideoEncoder>& encoder,
                                                   const DestinationStart& d)
{
    if (const auto bitRate = encoder->bitRate())
        writer->setVideoBitRate(*bitRate);
    writer->setMaxVideoFrameSize(encoder->maxCompressedFrameSize());
    writer->setIFrameOnly(encoder->isIFrameOnly());
    writer->setGopSize(encoder->gopSize());
    writer->setVideoFormatDescription(encoder->videoFormatDescription());
    if (!encoder->isIFrameOnly())
        encoder->forceIFrameAtInterval(writer->segmentDuration());
    d.context->addFileWriter(writer, encoder.get());
    encoder->setSourceName(selectedInput()->name());
}

// One audio encoder per track of the preset, in order (a track of an unknown class is skipped);
// false (reported) at the first track whose encoder cannot be set up.
bool QLNRecorderEngine::setUpAudioEncoders(const std::shared_ptr<QLNBaseFileWriter>& writer,
                                           const DestinationStart& d, StartState& state,
                                           std::vector<std::shared_ptr<QLNAudioEncoder>>& made)
{
    const FormatDescriptionRef audioFormat = recordingAudioFormatDescription();
    for (const QVariant& trackEntry : d.preset.value(AudioVideoPresetAudioTracks).toList()) {
        const QVariantMap track = trackEntry.toMap();
        const auto audioClass =
            QLNEncoderRegistry::audioEncoderClass(track.value(AudioVideoPresetAudioEncoderClass).toString());
        if (!audioClass)
            continue;
        auto audio = audioClass->make();
        audio->setDelegate(d.context.get());
        audio->setSettingsDictionary(track.value(AudioVideoPresetAudioEncoderSettings).toMap());
        if (audioFormat && audioFormat->streamBasicDescription())
            audio->setInputAudioStreamBasicDescription(*audioFormat->streamBasicDescription());
        audio->setSegmentDuration(writer->segmentDuration());
        audio->setTrackIndex(int64_t(made.size()));
        applyChannelMap(*audio, track.value(AudioVideoPresetAudioTrackChannelMap).toList());
        QString error;
        if (!audio->setupWithError(&error)) {
            if (!error.isEmpty())
                d.fail(state, error, QLNRecorderLogOriginEncoder);
            audio->setDelegate(nullptr);
            return false;
        }
        writer->addAudioFormatDescription(audio->audioFormatDescription());
        d.context->addFileWriter(writer, audio.get());
        d.context->addAudioEncoder(audio);
        made.push_back(audio);
    }
    return true;
}

// The writer was registered for its encoders before a later one failed: it is taken out again,
// with the encoders made only for it, so that it never receives a sample.
void QLNRecorderEngine::leaveOutDestination(
    const std::shared_ptr<QLNBaseFileWriter>& writer, const VideoEncoderChoice& video,
    const std::vector<std::shared_ptr<QLNAudioEncoder>>& audioEncoders, const DestinationStart& d)
{
    d.context->unregisterFileWriter(writer.get());
    for (const auto& audio : audioEncoders)
        d.context->removeAudioEncoder(audio);
    if (video.isNew)
        d.context->removeVideoEncoder(video.encoder);
    writer->setDelegate(nullptr);
}

// The recording's metadata and, when asked for, its sidecar; nothing without metadata.
void QLNRecorderEngine::attachMetadata(QLNBaseFileWriter& writer, const DestinationStart& d,
                                       const QLNMetadataItemList& metadata)
{
    if (metadata.isEmpty())
        return;
    writer.setMetadata(metadata);
    std::shared_ptr<QLNXMLMetadataSidecar> sidecar;
    if (d.destination.value(DestinationSidecarMetadata).toBool()) {
        sidecar =
            QLNXMLMetadataSidecar::sidecarWithType(d.destination.value(DestinationSidecarType).toLongLong());
        if (sidecar && !d.destination.value(DestinationSameMetadataPathAsMovie).toBool())
            sidecar->setFileURL(
                QUrl::fromLocalFile(d.destination.value(DestinationMetadataLocationPath).toString()));
    }
    writer.setMetadataSidecar(sidecar);
    writer.setSidecarCreation(int32_t(d.destination.value(DestinationSidecarCreation).toLongLong()));
}
