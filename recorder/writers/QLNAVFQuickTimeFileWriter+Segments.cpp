// Opening and ending one segment of the asset-writer movie writer (writing queue).
#include <QCoreApplication>
#include <QDebug>

#include "platform/foundation/UserDefaults.h"
#include "recorder/metadata/QLNMetadataItem.h"
#include "recorder/writers/QLNAVFQuickTimeFileWriter.h"

void QLNAVFQuickTimeFileWriter::startNewSegment()
{
    qDebug() << "Start New segment";
    QLNBaseFileWriter::startNewSegment();
    const QUrl url = currentSegmentURL();
    Error createError;
    m_assetWriter = AssetWriter::create(url, fileType(), &createError);
    if (!m_assetWriter) {
        message(createError.localizedDescription(), 0, true);
    } else {
        const FormatDescriptionRef video = videoFormatDescription();
        auto videoInput = std::make_shared<QLNAVAssetWriterInput>(kCMMediaType_Video, QVariantMap(), video,
                                                                  QStringLiteral("Video Track Writer Input"),
                                                                  videoBufferQueue());
        if (video)
            videoInput->setMediaSubType(video->mediaSubType());
        videoInput->setFileWriter(this);
        videoInput->setAssetWriter(m_assetWriter);
        videoInput->setExpectsMediaDataInRealTime(true);
        if (video)
            videoInput->setNaturalSize(QSize(video->dimensions().width, video->dimensions().height));
        if (m_assetWriter->canAddInput(videoInput)) {
            m_assetWriter->addInput(videoInput);
            videoInput->setTrackIndex(0);
            m_videoWriter = videoInput;
            m_writerInputsArray.push_back(videoInput);
        } else {
            const Error e = m_assetWriter->error();
            message(e ? e.localizedDescription() : QStringLiteral("Error: Failed to add video track"), 0,
                    true);
            m_assetWriter.reset();
        }
    }

    const std::vector<FormatDescriptionRef> audioFormats = audioFormatDescriptions();
    for (int64_t i = 0; m_assetWriter && i < numberOfAudioTracks(); ++i) {
        const FormatDescriptionRef format =
            size_t(i) < audioFormats.size() ? audioFormats[size_t(i)] : nullptr;
        auto input = std::make_shared<QLNAVAssetWriterInput>(
            kCMMediaType_Audio, QVariantMap(), format, QStringLiteral("Audio Track Writer Input [%1]").arg(i),
            audioBufferQueue(i));
        if (format)
            input->setMediaSubType(format->mediaSubType());
        input->setFileWriter(this);
        input->setAssetWriter(m_assetWriter);
        input->setExpectsMediaDataInRealTime(true);
        if (!m_assetWriter->canAddInput(input)) {
            const Error e = m_assetWriter->error();
            message(e ? e.localizedDescription() : QStringLiteral("Error: Failed to add audio track"), 0,
                    true);
            m_assetWriter.reset();
            break;
        }
        m_assetWriter->addInput(input);
        input->setTrackIndex(uint64_t(i + 1));
        m_writerInputsArray.push_back(input);
        m_audioWriterInputArray.push_back(input);
    }

    if (m_assetWriter) {
        auto timecode = std::make_shared<QLNAVAssetWriterInput>(kCMMediaType_TimeCode, QVariantMap(), nullptr,
                                                                QStringLiteral("Timecode Track Writer Input"),
                                                                timecodeBufferQueue());
        timecode->setMediaSubType(kCMTimeCodeFormatType_TimeCode32);
        timecode->setFileWriter(this);
        timecode->setAssetWriter(m_assetWriter);
        timecode->setExpectsMediaDataInRealTime(true);
        if (m_assetWriter->canAddInput(timecode)) {
            m_assetWriter->addInput(timecode);
            timecode->setTrackIndex(m_writerInputsArray.size());
            m_timecodeWriter = timecode;
            m_writerInputsArray.push_back(timecode);
        }
    }

    if (m_assetWriter && writeClosedCaptionTrack()) {
        const FormatDescriptionRef cc =
            FormatDescription::createClosedCaption(kCMClosedCaptionFormatType_CEA708);
        auto caption = std::make_shared<QLNAVAssetWriterInput>(kCMMediaType_ClosedCaption, QVariantMap(), cc,
                                                               QStringLiteral("CC Track Writer Input"),
                                                               closedCaptionBufferQueue());
        caption->setMediaSubType(kCMClosedCaptionFormatType_CEA708);
        caption->setFileWriter(this);
        caption->setAssetWriter(m_assetWriter);
        caption->setExpectsMediaDataInRealTime(true);
        caption->setLanguageCode(QStringLiteral("eng"));
        if (const FormatDescriptionRef video = videoFormatDescription())
            caption->setNaturalSize(QSize(video->dimensions().width, video->dimensions().height));
        // FFmpeg's muxer has no CEA-708 track: the writer refuses it and the segment has none.
        if (m_assetWriter->canAddInput(caption)) {
            m_assetWriter->addInput(caption);
            caption->setTrackIndex(m_writerInputsArray.size());
            m_closedCaptionWriter = caption;
            m_writerInputsArray.push_back(caption);
        }
    }

    if (!m_assetWriter) {
        // A refused track: the segment cannot be made.
        m_writerInputsArray.clear();
        m_audioWriterInputArray.clear();
        m_videoWriter.reset();
        m_timecodeWriter.reset();
        m_closedCaptionWriter.reset();
        if (!m_aborting.exchange(true)) {
            writingThreadIsRunning().store(2);
            dispatch::main()->async([this, url] {
                if (QLNFileWriterDelegate* d = delegate())
                    d->fileWriterFailedToCreateSegmentAtURL(this, url);
            });
        }
        return;
    }

    if (shouldGenerateFragmentedMovie()) {
        const qint64 seconds = UserDefaults::standardUserDefaults().integerForKey(movieFragmentIntervalKey);
        m_assetWriter->setMovieFragmentInterval(MediaTime::make(std::max<qint64>(1, seconds), 1));
    }
    const int32_t timescale = frameDuration().timescale;
    m_assetWriter->setMovieTimeScale(timescale);
    if (m_videoWriter)
        m_videoWriter->setMediaTimeScale(timescale);
    if (m_timecodeWriter)
        m_timecodeWriter->setMediaTimeScale(timescale);

    QList<AssetWriterMetadataItem> items;
    items.append({QStringLiteral("com.apple.proapps.manufacturer"), QStringLiteral("Quillon")});
    items.append({QStringLiteral("com.apple.quicktime.software"),
                  QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                              QCoreApplication::applicationVersion())});
    if (embedMetadata()) {
        QLNFileWriterDelegate* d = delegate();
        for (const auto& item : metadata()) {
            if (!item || item->key().isEmpty())
                continue;
            QVariant value;
            switch (item->valueType()) {
            case QLNMetadataItem::String:
            case QLNMetadataItem::Date:
                value = item->stringValue();
                break;
            case QLNMetadataItem::Number:
                value = item->numberValue();
                break;
            case QLNMetadataItem::TokenList:
                if (d)
                    value = d->stringValueWithTokens(item->tokenValues(), timecodeString(), destinationName(),
                                                     fileName(), fileCreationDate(), false, AVPresetName(),
                                                     fileNumber());
                break;
            default:
                break;
            }
            items.append({item->key(), value});
        }
    }
    m_assetWriter->setMetadata(items);

    if (m_assetWriter->startWriting()) {
        const MediaTime duration = segmentDuration();
        m_videoLeftToWrite = duration;
        for (size_t i = 0; i < m_audioLeftToWrite.size(); ++i) {
            const FormatDescriptionRef format = i < audioFormats.size() ? audioFormats[i] : nullptr;
            const AudioStreamBasicDescription* asbd = format ? format->streamBasicDescription() : nullptr;
            const int32_t rate = asbd ? int32_t(asbd->mSampleRate) : 48000;
            m_audioLeftToWrite[i] =
                duration.convertScale(48000, MediaTimeRoundingMethod::RoundHalfAwayFromZero)
                    .convertScale(rate, MediaTimeRoundingMethod::QuickTime);
        }
        m_timecodeLeftToWrite = m_timecodeWriter ? duration : kCMTimeZero;
        if (writeClosedCaptionTrack())
            m_closedCaptionLeftToWrite = duration;
        else
            m_closedCaptionLeftToWrite.value = 0;
        m_lastVideoPTS = kCMTimeZero;
        m_shouldSetSourceTime = true;
        if (QLNFileWriterDelegate* d = delegate())
            d->fileWriterStartedToWriteAtURL(this, url);
        return;
    }
    if (m_aborting.exchange(true))
        return;
    writingThreadIsRunning().store(2);
    if (m_assetWriter->error())
        message(errorMessageForAssetWriter(), 0, true);
    dispatch::main()->async([this, url] {
        if (QLNFileWriterDelegate* d = delegate())
            d->fileWriterFailedToCreateSegmentAtURL(this, url);
    });
}

void QLNAVFQuickTimeFileWriter::endSegment()
{
    if (!m_assetWriter)
        return;
    const QUrl url = currentSegmentURL();
    QLNFileWriterDelegate* d = delegate();
    m_usedSessionEndTime = sessionEndTime();
    if (!m_usedSessionEndTime.isValid())
        message(QStringLiteral("AVFQTFileWriter: Error: invalid session end time"), 1, false);
    message(QStringLiteral("AVFQTFileWriter: End segment report: %1").arg(segmentReportString()), 2, false);

    std::shared_ptr<AssetWriter> writer = std::move(m_assetWriter);
    const MediaTime end = m_lastVideoPTS.value != 0 ? add(m_lastVideoPTS, frameDuration()) : kCMTimeInvalid;
    m_completions.enter();
    dispatch::global(dispatch::Priority::Background)->async([this, writer, end, url, d] {
        const AssetWriter::Status status = writer->status();
        if (status == AssetWriter::Status::Failed || status == AssetWriter::Status::Cancelled) {
            if (d) {
                d->fileWriterDidWriteSegmentNumberAtURL(this, 0, url);
                if (stopRequested())
                    d->fileWriterFinishedWriting(this);
            }
            m_completions.leave();
            return;
        }
        if (end.isValid())
            writer->endSessionAtSourceTime(end);
        writer->finishWritingWithCompletionHandler([this, writer, url, d] {
            if (d) {
                if (writer->status() == AssetWriter::Status::Failed)
                    d->fileWriterMessageLevelShow(
                        this,
                        QStringLiteral("Error: Failed to finish %1. %2")
                            .arg(url.toLocalFile(), errorMessageForAssetWriter(writer.get())),
                        0, true);
                else
                    d->fileWriterDidWriteSegmentNumberAtURL(this, 0, url);
                if (stopRequested())
                    d->fileWriterFinishedWriting(this);
            }
            m_completions.leave();
        });
    });

    for (const auto& input : m_writerInputsArray) {
        input->setFileWriter(nullptr);
        input->setAssetWriter(nullptr);
    }
    m_writerInputsArray.clear();
    m_audioWriterInputArray.clear();
    m_videoWriter.reset();
    m_timecodeWriter.reset();
    m_closedCaptionWriter.reset();
    QLNBaseFileWriter::endSegment();
}
