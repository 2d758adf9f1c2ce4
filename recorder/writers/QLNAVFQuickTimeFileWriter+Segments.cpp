// Opening and ending one segment of the asset-writer movie writer (writing queue).
#include <QCoreApplication>
#include <QDebug>

#include "platform/foundation/UserDefaults.h"
#include "platform/media/FFmpeg.h"
#include "recorder/metadata/QLNMetadataItem.h"
#include "recorder/writers/QLNAVFQuickTimeFileWriter.h"

// m_assetWriter must already hold the new segment's writer, because the input is linked to it
// here. endSegment cuts both links again.
std::shared_ptr<QLNAVAssetWriterInput>
QLNAVFQuickTimeFileWriter::makeInput(CMMediaType mediaType, const FormatDescriptionRef& format,
                                     FourCharCode subType, const QString& displayName, BufferQueue* queue)
{
    auto input =
        std::make_shared<QLNAVAssetWriterInput>(mediaType, QVariantMap(), format, displayName, queue);
    input->setMediaSubType(subType);
    input->setFileWriter(this);
    input->setAssetWriter(m_assetWriter);
    input->setExpectsMediaDataInRealTime(true);
    return input;
}

// The index is the array size before the push, so tracks count from 0 in the order they are
// accepted: video 0, two audio tracks 1 and 2, timecode 3. A refused input uses up no index;
// without a timecode track the captions would get 3.
bool QLNAVFQuickTimeFileWriter::addInputToSegment(const std::shared_ptr<QLNAVAssetWriterInput>& input)
{
    if (!m_assetWriter->canAddInput(input))
        return false;
    m_assetWriter->addInput(input);
    input->setTrackIndex(m_writerInputsArray.size());
    m_writerInputsArray.push_back(input);
    return true;
}

// Without a video format the track is still made, with a blank subtype and no natural size.
// m_videoWriter is set only once the input is accepted.
bool QLNAVFQuickTimeFileWriter::addVideoInput()
{
    const FormatDescriptionRef video = videoFormatDescription();
    auto input = makeInput(kCMMediaType_Video, video, video ? video->mediaSubType() : fourCC("    "),
                           QStringLiteral("Video Track Writer Input"), videoBufferQueue());
    if (video)
        input->setNaturalSize(QSize(video->dimensions().width, video->dimensions().height));
    if (!addInputToSegment(input)) {
        const Error e = m_assetWriter->error();
        message(e ? e.localizedDescription() : QStringLiteral("Error: Failed to add video track"), 0, true);
        return false;
    }
    m_videoWriter = input;
    return true;
}

// numberOfAudioTracks decides how many inputs are made; a track beyond the end of the format list
// gets a null format and a blank subtype. The first refusal stops the loop and leaves the earlier
// inputs in place for startNewSegment to clear.
bool QLNAVFQuickTimeFileWriter::addAudioInputs()
{
    const std::vector<FormatDescriptionRef> audioFormats = audioFormatDescriptions();
    for (int64_t i = 0; i < numberOfAudioTracks(); ++i) {
        const FormatDescriptionRef format =
            size_t(i) < audioFormats.size() ? audioFormats[size_t(i)] : nullptr;
        auto input = makeInput(kCMMediaType_Audio, format, format ? format->mediaSubType() : fourCC("    "),
                               QStringLiteral("Audio Track Writer Input [%1]").arg(i), audioBufferQueue(i));
        if (!addInputToSegment(input)) {
            const Error e = m_assetWriter->error();
            message(e ? e.localizedDescription() : QStringLiteral("Error: Failed to add audio track"), 0,
                    true);
            return false;
        }
        m_audioWriterInputArray.push_back(input);
    }
    return true;
}

// A refusal is not an error here. m_timecodeWriter then stays empty, which gives the track a
// budget of zero and a "No Timecode Track" line in the report.
void QLNAVFQuickTimeFileWriter::addTimecodeInput()
{
    auto input = makeInput(kCMMediaType_TimeCode, nullptr, kCMTimeCodeFormatType_TimeCode32,
                           QStringLiteral("Timecode Track Writer Input"), timecodeBufferQueue());
    if (addInputToSegment(input))
        m_timecodeWriter = input;
}

void QLNAVFQuickTimeFileWriter::addClosedCaptionInput()
{
    // CEA-708 first; a muxer without such a track (FFmpeg's has none) gets the CEA-608 pairs of the
    // same samples as a 'c608' track, which keeps the captions most players read.
    for (const FourCharCode subType :
         {kCMClosedCaptionFormatType_CEA708, kCMClosedCaptionFormatType_CEA608}) {
        // Each attempt needs a new input, since the format is given at construction. If both are
        // refused, m_closedCaptionWriter stays empty and the segment goes on without captions.
        auto input = makeInput(kCMMediaType_ClosedCaption, FormatDescription::createClosedCaption(subType),
                               subType, QStringLiteral("CC Track Writer Input"), closedCaptionBufferQueue());
        input->setLanguageCode(QStringLiteral("eng"));
        if (const FormatDescriptionRef video = videoFormatDescription())
            input->setNaturalSize(QSize(video->dimensions().width, video->dimensions().height));
        if (addInputToSegment(input)) {
            m_closedCaptionWriter = input;
            return;
        }
    }
}

// Runs after the inputs are added, as it sets their scales, and before startWriting, after which
// an asset writer's settings are fixed.
void QLNAVFQuickTimeFileWriter::configureFragmentsAndTimeScales()
{
    if (shouldGenerateFragmentedMovie()) {
        // The interval is at least one second, so a stored 0 or a negative number gives 1 s.
        const qint64 seconds = UserDefaults::standardUserDefaults().integerForKey(movieFragmentIntervalKey);
        m_assetWriter->setMovieFragmentInterval(MediaTime::make(std::max<qint64>(1, seconds), 1));
    }
    // With the frame duration's own scale a frame is a whole number of ticks: 1001/30000 gives a
    // scale of 30000 and 1001 ticks a frame.
    const int32_t timescale = frameDuration().timescale;
    m_assetWriter->setMovieTimeScale(timescale);
    if (m_videoWriter)
        m_videoWriter->setMediaTimeScale(timescale);
    if (m_timecodeWriter)
        m_timecodeWriter->setMediaTimeScale(timescale);
}

QList<AssetWriterMetadataItem> QLNAVFQuickTimeFileWriter::movieMetadataItems() const
{
    QList<AssetWriterMetadataItem> items;
    items.append({QStringLiteral("com.apple.proapps.manufacturer"), QStringLiteral("Quillon")});
    items.append({QStringLiteral("com.apple.quicktime.software"),
                  QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                              QCoreApplication::applicationVersion())});
    // The two items above are written in every movie; only the user's metadata depends on this
    // setting.
    if (!embedMetadata())
        return items;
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
        // Tokens are resolved by the delegate when the segment starts, so they reflect that
        // segment's file name and number. Without a delegate the item is still added, with an
        // invalid value.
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
    return items;
}

// Has to run after the inputs are made, because the timecode and caption budgets depend on whether
// those tracks exist.
void QLNAVFQuickTimeFileWriter::resetBudgetsForNewSegment()
{
    const MediaTime duration = segmentDuration();
    const std::vector<FormatDescriptionRef> audioFormats = audioFormatDescriptions();
    m_videoLeftToWrite = duration;
    for (size_t i = 0; i < m_audioLeftToWrite.size(); ++i) {
        const FormatDescriptionRef format = i < audioFormats.size() ? audioFormats[i] : nullptr;
        const AudioStreamBasicDescription* asbd = format ? format->streamBasicDescription() : nullptr;
        const int32_t rate = asbd ? int32_t(asbd->mSampleRate) : 48000;
        // The duration is first rounded to whole samples at 48000 and then taken to the track's
        // rate. A segment of 30030/30000 s becomes 48048 samples, which a 48000 track keeps as it
        // is; 10 s becomes 480000 and then 441000 for a 44100 track.
        m_audioLeftToWrite[i] = duration.convertScale(48000, MediaTimeRoundingMethod::RoundHalfAwayFromZero)
                                    .convertScale(rate, MediaTimeRoundingMethod::QuickTime);
    }
    m_timecodeLeftToWrite = m_timecodeWriter ? duration : kCMTimeZero;
    // Only a caption track that exists has a budget: a refused one would keep the segment open.
    if (writeClosedCaptionTrack() && m_closedCaptionWriter)
        m_closedCaptionLeftToWrite = duration;
    else
        m_closedCaptionLeftToWrite.value = 0;
    // endSegment reads a value of 0 as no last video time and then sets no session end.
    m_lastVideoPTS = kCMTimeZero;
    m_shouldSetSourceTime = true;
}

void QLNAVFQuickTimeFileWriter::failToCreateSegment(const QUrl& url, bool reportWriterError)
{
    // The exchange lets only the first failure through, so the delegate is told once.
    if (m_aborting.exchange(true))
        return;
    writingThreadIsRunning().store(2);
    // Callers pass false when the reason has already been reported, and true when it can only be
    // found in the asset writer's error.
    if (reportWriterError && m_assetWriter && m_assetWriter->error())
        message(errorMessageForAssetWriter(), 0, true);
    dispatch::main()->async([this, url] {
        if (QLNFileWriterDelegate* d = delegate())
            d->fileWriterFailedToCreateSegmentAtURL(this, url);
    });
}

// The order matters: the base settles the file name, then the writer is created, the inputs are
// added and configured, and only then does writing start, since an asset writer takes no new
// inputs after that.
void QLNAVFQuickTimeFileWriter::startNewSegment()
{
    qDebug() << "Start New segment";
    QLNBaseFileWriter::startNewSegment();
    const QUrl url = currentSegmentURL();
    if (url.isEmpty()) { // the base refused the name and said why
        failToCreateSegment(url, false);
        return;
    }
    Error createError;
    m_assetWriter = AssetWriter::create(url, fileType(), &createError);
    if (!m_assetWriter)
        message(createError.localizedDescription(), 0, true);
    // A refused video or audio track: the segment cannot be made.
    if (!m_assetWriter || !addVideoInput() || !addAudioInputs()) {
        // Drops a half-built segment, for instance when video was accepted and the second audio
        // track refused. With m_assetWriter empty, endSegment returns at once. Timecode and
        // caption inputs are not made until later, so they need no clearing here.
        m_assetWriter.reset();
        m_writerInputsArray.clear();
        m_audioWriterInputArray.clear();
        m_videoWriter.reset();
        failToCreateSegment(url, false);
        return;
    }
    addTimecodeInput();
    if (writeClosedCaptionTrack())
        addClosedCaptionInput();
    configureFragmentsAndTimeScales();
    m_assetWriter->setMetadata(movieMetadataItems());
    if (!m_assetWriter->startWriting()) {
        failToCreateSegment(url, true);
        return;
    }
    resetBudgetsForNewSegment();
    m_segmentEverOpened = true;
    if (QLNFileWriterDelegate* d = delegate())
        d->fileWriterStartedToWriteAtURL(this, url);
}

// The report and the release of the inputs happen on the calling thread, while the file is
// finished on a background queue.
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

    // Moving the writer out frees the member for the next segment while this one is still being
    // finished; the block's shared pointer keeps the old writer alive.
    std::shared_ptr<AssetWriter> writer = std::move(m_assetWriter);
    // The end is one frame after the last video time, so the last frame keeps its full length:
    // 99/25 plus 1/25 gives 100/25. This value closes the writer's session; m_usedSessionEndTime
    // goes into the report.
    const MediaTime end = m_lastVideoPTS.value != 0 ? add(m_lastVideoPTS, frameDuration()) : kCMTimeInvalid;
    // Entered before the block is queued, so the pending finish is counted from here on. Each path
    // below must leave exactly once.
    m_completions.enter();
    dispatch::global(dispatch::Priority::Background)->async([this, writer, end, url, d] {
        const AssetWriter::Status status = writer->status();
        // A failed or cancelled writer cannot be finished, so this path skips to the delegate
        // calls and leaves the group itself.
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
        // The handler holds the writer itself, because m_assetWriter is empty by then or belongs
        // to a later segment. That is also why the error text is asked for with this writer.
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
                // Asked only after the file is done, so the final notice follows the notice for
                // the segment.
                if (stopRequested())
                    d->fileWriterFinishedWriting(this);
            }
            m_completions.leave();
        });
    });

    // An input that is still held elsewhere no longer leads back to this object or to the old
    // asset writer.
    for (const auto& input : m_writerInputsArray) {
        input->setFileWriter(nullptr);
        input->setAssetWriter(nullptr);
    }
    // The next segment relies on these being empty: track indexes start from 0 again, and a
    // timecode or caption track refused there reads as absent instead of showing the old input.
    m_writerInputsArray.clear();
    m_audioWriterInputArray.clear();
    m_videoWriter.reset();
    m_timecodeWriter.reset();
    m_closedCaptionWriter.reset();
    QLNBaseFileWriter::endSegment();
}
