#pragma once
// The interface through which the recorder engine, the recording context and movie export use
// any movie file writer without knowing its class. Configure with the setters, call setup()
// once, then queue samples and timecode values from the producers' threads; queueing never
// blocks (the writer writes on its own queue or thread).
#include <QList>
#include <QString>
#include <QVariantList>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/devices/QLNTimeValue.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

class QLNFileWriterDelegate;
class QLNMetadataItem;
class QLNXMLMetadataSidecar;

using QLNMetadataItemList = QList<std::shared_ptr<QLNMetadataItem>>;

class QLNFileWriter
{
public:
    virtual ~QLNFileWriter() = default;

    // Configuration, before setup().
    virtual void addAudioFormatDescription(FormatDescriptionRef formatDescription) = 0;
    virtual void setVideoFormatDescription(FormatDescriptionRef formatDescription) = 0;
    virtual void setFrameDuration(const MediaTime& frameDuration) = 0;
    virtual void setUniqueID(const QString& uniqueID) = 0;
    virtual void setNumberOfAudioTracks(int64_t numberOfAudioTracks) = 0;
    virtual void setDestinationPath(const QString& path) = 0;
    // None: name files from fileName; a list (even an empty one): name them from the tokens.
    virtual void setTokens(const std::optional<QVariantList>& tokens) = 0;
    virtual void setEraseExistingFile(bool erase) = 0;
    virtual void setFileName(const QString& fileName) = 0;
    virtual void setReelName(const QString& reelName) = 0;
    virtual void setDestinationName(const QString& name) = 0;
    virtual void setAVPresetName(const QString& name) = 0;
    virtual void setSourceName(const QString& name) = 0;

    // Estimated data rate the destination must sustain, bytes per second.
    virtual double bytesPerSecond() const = 0;
    virtual QString uniqueID() const = 0;
    virtual QString currentSegmentPath() const = 0;
    // Short label of the writer kind for the owner's log line when a file starts.
    virtual QString type() const = 0;
    virtual QString videoCodec() const = 0;

    virtual void startNewSegment() = 0;
    virtual void endSegment() = 0;
    virtual MediaTime segmentDuration() const = 0;

    // Producers' threads. trackIndex counts among the audio tracks only.
    virtual void addSampleBuffer(const SampleBufferRef& sampleBuffer, int64_t trackIndex) = 0;
    virtual void addTimecodeValue(const QLNTimeValue& timecode) = 0;

    virtual void setup() = 0;
    virtual void setMetadata(const QLNMetadataItemList& items) = 0;
    virtual void setMetadataSidecar(std::shared_ptr<QLNXMLMetadataSidecar> sidecar) = 0;
    // 0 at the start of each segment, 1 at start and end, 2 at the end only.
    virtual void setSidecarCreation(int32_t when) = 0;
    virtual void manualSplitFile() = 0;
    virtual void cancelWriting() = 0;
    virtual void stopWriting() = 0;
    // After stopWriting: until the files that ended are finished (final header, closed), at most
    // the timeout; false when it ran out. Off the main and capture threads: a wedged disk holds it.
    virtual bool waitForClosedFiles(std::chrono::milliseconds timeout)
    {
        (void)timeout;
        return true;
    }
    // Fraction of the storage's demonstrated write rate the recording needs (1.0 at the limit).
    virtual double writingSpeed() = 0;
    // Not owned; the owner clears it before it goes.
    virtual void setDelegate(QLNFileWriterDelegate* delegate) = 0;

    // Optional.
    virtual void setVideoBitRate(double /*bitsPerSecond*/) {}
    virtual void setMaxVideoFrameSize(uint64_t /*bytes*/) {}
    virtual void setIsLongGOPFile(bool /*isLongGOP*/) {}
    // None when the writer has no reserved header.
    virtual std::optional<uint64_t> headerSize() const { return std::nullopt; }
};
