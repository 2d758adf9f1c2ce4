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

} // namespace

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

    std::vector<StartMessage> messages;
    if (prepared->mode) {
        for (const QVariant& entry : settings) {
            const QVariantMap destination = entry.toMap();
            setUpDestination(destination, prepared->mode, prepared->context, metadata, messages,
                             &prepared->growingFilesOnly);
            // Appending to a file counts its frames as recorded already.
            if (destination.value(DestinationQTEditWhileIngestType).toLongLong() == 0 &&
                destination.value(shouldAppend).toBool()) {
                const MediaTime fd = prepared->mode->frameDurationAsCMTime();
                prepared->recordedBefore = MediaTime::make(
                    int64_t(destination.value(appendFrameIndex).toULongLong()) * fd.value, fd.timescale);
            }
        }
    }
    const bool none = prepared->context->fileWriters().empty();
    if (none) {
        // Said first, then why each destination was refused.
        messages.insert(messages.begin(),
                        StartMessage{QStringLiteral("Error: Could not start recording: no valid destination"),
                                     QLNRecorderLogOriginInput, input ? input->uniqueID() : QString(), 0,
                                     true});
        prepared.reset(); // nothing was made that needs undoing
    }
    for (const StartMessage& m : messages)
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
                                         const QLNMetadataItemList& metadata,
                                         std::vector<StartMessage>& messages, bool* growingFilesOnly)
{
    const QLNVideoInputRef input = selectedInput();
    const QString uniqueID = destination.value(DestinationUniqueID).toString();
    const QString displayName = destination.value(DestinationDisplayName).toString();
    const int64_t formatType = destination.value(DestinationFormatType).toLongLong();
    const QString name = destination.value(fileName).toString();
    const QString path = destination.value(localPath).toString();
    const QVariantMap preset = destination.value(audioVideoEncoderArray).toList().value(0).toMap();
    const auto videoClass =
        QLNEncoderRegistry::videoEncoderClass(preset.value(AudioVideoPresetVideoEncoderClass).toString());
    const QVariantList tokens = destination.value(DestinationTokensV3).toList();
    const int32_t W = mode->width();
    const int32_t H = mode->height();

    auto fail = [&](const QString& text, int32_t origin) {
        messages.push_back({text, origin, uniqueID, 0, true});
    };

    // A folder that cannot be made or written is refused here, before any file exists, rather
    // than failing at the first frame.
    const bool nameOK = !name.isEmpty() || (!tokens.isEmpty() && !holdsRecordingNameToken(tokens));
    if (path.isEmpty() || !nameOK || !folderIsUsable(path)) {
        fail(QStringLiteral("Error: Path or file name is invalid for destination %1").arg(displayName),
             QLNRecorderLogOriginDestination);
        return;
    }
    if (!videoClass) {
        fail(QStringLiteral("Error: encoder class is invalid for destination %1").arg(displayName),
             QLNRecorderLogOriginDestination);
        return;
    }
    if (formatType != 0)
        return;

    const QVariantMap videoSettings = preset.value(AudioVideoPresetVideoEncoderSettings).toMap();
    const MediaTime frameDuration = mode->frameDurationAsCMTime();
    const int64_t writerType = destination.value(DestinationQTEditWhileIngestType).toLongLong();
    std::shared_ptr<QLNBaseFileWriter> writer;
    if (writerType == 1 || writerType == -1) {
        auto avf = std::make_shared<QLNAVFQuickTimeFileWriter>();
        if (writerType == 1)
            avf->setShouldGenerateFragmentedMovie(true);
        avf->setSplitFiles(destination.value(DestinationQTIsSwitchFileEnabled).toBool());
        if (avf->splitFiles())
            avf->setSplitFileInterval(destination.value(DestinationQTSwitchFileInterval).toULongLong());
        avf->setEmbedMetadata(destination.value(DestinationEmbeddedMetadata).toBool());
        if (destination.contains(DestinationQTFileType))
            avf->setFileType(destination.value(DestinationQTFileType).toString());
        writer = avf;
    } else if (writerType == 0) {
        auto classic = std::make_shared<QLNQuickTimeFileWriter>();
        if (destination.contains(DestinationQTEditWhileIngestDuration))
            classic->setSegmentDurationInSeconds(
                destination.value(DestinationQTEditWhileIngestDuration).toDouble());
        classic->setCodec(videoSettings.value(QLNEncoderSettingsKeys::codec).toUInt());
        classic->setFrameDimensions(QSizeF(W, H));
        classic->setLoop(destination.value(DestinationQTEditWhileIngestLoop).toBool());
        classic->setUpdateMovieDuration(destination.value(DestinationQTEditWhileIngestUpdate, true).toBool());
        classic->setSplitWhenReachingDuration(
            destination.value(DestinationQTEditWhileIngestAutoSplit).toBool() ||
            destination.value(DestinationQTIsSwitchFileEnabled).toBool());
        if (destination.value(shouldAppend).toBool()) {
            const uint64_t frames = destination.value(appendFrameIndex).toULongLong();
            classic->setShouldAppend(true);
            classic->setAppendFilePath(destination.value(appendFilePath).toString());
            classic->setAppendFrameIndex(frames);
            classic->setLoopIndex(destination.value(loopIndex).toULongLong());
            setTotalTimeRecorded(
                MediaTime::make(int64_t(frames) * frameDuration.value, frameDuration.timescale));
        }
        classic->setEmbedMetadata(destination.value(DestinationEmbeddedMetadata).toBool());
        if (destination.contains(writeGlobalTimecode))
            classic->setWriteGlobalTimecodeSample(destination.value(writeGlobalTimecode).toBool());
        if (destination.contains(preallocateOnXsan))
            classic->setPreallocateOnXsan(destination.value(preallocateOnXsan).toBool());
        if (destination.contains(classicIncreaseDuration))
            classic->setIncreaseDurationWhenReachingDuration(
                destination.value(classicIncreaseDuration).toBool());
        writer = classic;
    } else {
        return;
    }

    writer->setDelegate(this);
    writer->setDestinationPath(path);
    writer->setFileName(name);
    if (destination.contains(reelName))
        writer->setReelName(destination.value(reelName).toString());
    writer->setEraseExistingFile(destination.value(DestinationEraseExistingFiles).toBool());
    writer->setDestinationName(displayName);
    if (QLNRecorderEngineDelegate* d = delegate()) {
        if (const auto source = d->displayName())
            writer->setSourceName(*source);
    }
    writer->setAVPresetName(preset.value(AudioVideoPresetName).toString());
    if (!tokens.isEmpty())
        writer->setTokens(tokens);
    writer->setUniqueID(uniqueID);
    writer->setFrameDuration(frameDuration);

    // Video encoder: shared with an earlier destination of the same class, settings and size.
    const QString hash = videoClass->hashForSettingsDictionary(videoSettings);
    std::shared_ptr<QLNBaseVideoEncoder> encoder;
    bool encoderIsNew = false;
    if (!videoClass->isPassthrough) {
        for (const QLNEngineNodeRef& node : std::as_const(context->inputNodeArray())) {
            auto candidate = std::dynamic_pointer_cast<QLNBaseVideoEncoder>(node);
            if (candidate && videoClass->isInstance(candidate.get()) &&
                videoClass->hashForSettingsDictionary(candidate->settingsDictionary()) == hash &&
                candidate->inputWidth() == W && candidate->inputHeight() == H) {
                encoder = candidate;
                break;
            }
        }
    }
    if (!encoder) {
        auto made = videoClass->make();
        made->setDelegate(context.get());
        made->setSettingsDictionary(videoSettings);
        if (made->width() == 0)
            made->setWidth(W);
        if (made->height() == 0)
            made->setHeight(H);
        made->setIncomingPixelFormat(input->bufferFormat());
        made->setFieldDominance(mode->fieldDominance());
        made->setInputFrameRate(mode->frameRateAsCMTime());
        made->setInputWidth(W);
        made->setInputHeight(H);
        made->setIs169(destination.value(force169AspectRatio).toBool());
        QString error;
        if (made->setupWithError(&error)) {
            context->addVideoEncoder(made);
            encoder = made;
            encoderIsNew = true;
        } else {
            if (!error.isEmpty())
                fail(error, QLNRecorderLogOriginEncoder);
            made->setDelegate(nullptr);
        }
    }
    if (encoder) {
        if (const auto bitRate = encoder->bitRate())
            writer->setVideoBitRate(*bitRate);
        writer->setMaxVideoFrameSize(encoder->maxCompressedFrameSize());
        writer->setIFrameOnly(encoder->isIFrameOnly());
        writer->setGopSize(encoder->gopSize());
        writer->setVideoFormatDescription(encoder->videoFormatDescription());
        if (!encoder->isIFrameOnly())
            encoder->forceIFrameAtInterval(writer->segmentDuration());
        context->addFileWriter(writer, encoder.get());
        encoder->setSourceName(input->name());
    }

    // Audio encoders, one per track.
    bool audioFailed = false;
    std::vector<std::shared_ptr<QLNAudioEncoder>> madeAudio;
    int64_t trackIndex = 0;
    const QVariantList tracks = preset.value(AudioVideoPresetAudioTracks).toList();
    const FormatDescriptionRef audioFormat = recordingAudioFormatDescription();
    if (encoder) {
        for (const QVariant& trackEntry : tracks) {
            const QVariantMap track = trackEntry.toMap();
            const auto audioClass = QLNEncoderRegistry::audioEncoderClass(
                track.value(AudioVideoPresetAudioEncoderClass).toString());
            if (!audioClass)
                continue;
            auto audio = audioClass->make();
            const QVariantList channels = track.value(AudioVideoPresetAudioTrackChannelMap).toList();
            audio->setDelegate(context.get());
            audio->setSettingsDictionary(track.value(AudioVideoPresetAudioEncoderSettings).toMap());
            if (audioFormat && audioFormat->streamBasicDescription())
                audio->setInputAudioStreamBasicDescription(*audioFormat->streamBasicDescription());
            audio->setSegmentDuration(writer->segmentDuration());
            audio->setTrackIndex(trackIndex);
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
                map.push_back(
                    int32_t(channel.value(AudioVideoPresetAudioTrackDeviceChannel).toLongLong() - 1));
            }
            audio->setChannelMap(map.data(), map.size());
            audio->setChannelLayout(&layout);
            QString error;
            if (!audio->setupWithError(&error)) {
                if (!error.isEmpty())
                    fail(error, QLNRecorderLogOriginEncoder);
                audio->setDelegate(nullptr);
                audioFailed = true;
                break;
            }
            writer->addAudioFormatDescription(audio->audioFormatDescription());
            context->addFileWriter(writer, audio.get());
            context->addAudioEncoder(audio);
            madeAudio.push_back(audio);
            ++trackIndex;
        }
    }
    writer->setNumberOfAudioTracks(trackIndex);

    if (!encoder || audioFailed) {
        // The writer was registered for its encoders before a later one failed: take it out
        // again, with the encoders made only for it, so that it never receives a sample.
        context->unregisterFileWriter(writer.get());
        for (const auto& audio : madeAudio)
            context->removeAudioEncoder(audio);
        if (encoderIsNew)
            context->removeVideoEncoder(encoder);
        writer->setDelegate(nullptr);
        return;
    }

    if (writerType != 0)
        *growingFilesOnly = false;
    if (!metadata.isEmpty()) {
        writer->setMetadata(metadata);
        std::shared_ptr<QLNXMLMetadataSidecar> sidecar;
        if (destination.value(DestinationSidecarMetadata).toBool()) {
            sidecar = QLNXMLMetadataSidecar::sidecarWithType(
                destination.value(DestinationSidecarType).toLongLong());
            if (sidecar && !destination.value(DestinationSameMetadataPathAsMovie).toBool())
                sidecar->setFileURL(
                    QUrl::fromLocalFile(destination.value(DestinationMetadataLocationPath).toString()));
        }
        writer->setMetadataSidecar(sidecar);
        writer->setSidecarCreation(int32_t(destination.value(DestinationSidecarCreation).toLongLong()));
    }
    writer->setup();
    if (!context->inputNodeArray().contains(std::static_pointer_cast<QLNEngineNode>(encoder)))
        context->inputNodeArray().append(encoder);
}
