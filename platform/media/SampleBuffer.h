#pragma once
// One or more media samples of a track with their format, timing and sizes, over either a block
// of data (compressed video, audio, captions, time code, ancillary data) or a single image buffer
// (uncompressed video). Timing and sizes are stored as the platform stores them: no entry, one
// entry that applies to every sample, or one entry per sample. The samples themselves are fixed
// at creation; the attachments (per sample and per buffer), the ready flag and the output
// presentation time may change afterwards and are guarded, so a buffer can be shared between a
// producer and a consumer thread.
// Buffers are recycled: a released buffer goes back to a free list with the storage of its timing
// and size entries and packet descriptions, so wrapping frame after frame allocates nothing once
// warm. Built with VANTREL_NO_POOLS every buffer is a fresh allocation, so sanitizers see each one.
#include <QList>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/AudioStreamPacketDescription.h"
#include "platform/media/BlockBuffer.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MediaTypes.h"

class PixelBuffer;
class SampleBuffer;
using SampleBufferRef = std::shared_ptr<SampleBuffer>;

class SampleBuffer
{
    struct PrivateTag {
    };

public:
    // timing and sampleSizes hold 0, 1 or numSamples entries (else kCMSampleBufferError_
    // InvalidEntryCount). When the data is ready, the sizes must fit in it
    // (kCMSampleBufferError_InvalidSampleData otherwise).
    static SampleBufferRef create(BlockBufferRef dataBuffer, bool dataReady,
                                  FormatDescriptionRef formatDescription, int64_t numSamples,
                                  std::vector<SampleTimingInfo> timing, std::vector<size_t> sampleSizes,
                                  OSStatus* status = nullptr);
    static SampleBufferRef createReady(BlockBufferRef dataBuffer, FormatDescriptionRef formatDescription,
                                       int64_t numSamples, std::vector<SampleTimingInfo> timing,
                                       std::vector<size_t> sampleSizes, OSStatus* status = nullptr)
    {
        return create(std::move(dataBuffer), true, std::move(formatDescription), numSamples,
                      std::move(timing), std::move(sampleSizes), status);
    }
    // One sample of sampleSize bytes with its timing, ready: as createReady with one entry each,
    // without the caller's lists (a recycled buffer reuses its own storage).
    static SampleBufferRef createReadyWithOneSample(BlockBufferRef dataBuffer,
                                                    FormatDescriptionRef formatDescription,
                                                    const SampleTimingInfo& timing, size_t sampleSize,
                                                    OSStatus* status = nullptr);
    // One video frame over an image buffer; the description is required.
    static SampleBufferRef createReadyWithImageBuffer(std::shared_ptr<PixelBuffer> imageBuffer,
                                                      FormatDescriptionRef formatDescription,
                                                      const SampleTimingInfo& timing,
                                                      OSStatus* status = nullptr);
    // Audio: numSamples frames of PCM, or packets of a compressed format, starting at pts, timed
    // from the description's sample rate. A format without a constant packet size (AAC) needs one
    // packet description per packet, each inside the data.
    static SampleBufferRef createAudioReadyWithPacketDescriptions(
        BlockBufferRef dataBuffer, FormatDescriptionRef formatDescription, int64_t numSamples,
        const MediaTime& pts, std::vector<AudioStreamPacketDescription> packets, OSStatus* status = nullptr);
    // The same with the packet descriptions as an array (copied).
    static SampleBufferRef createAudioReadyWithPacketDescriptions(BlockBufferRef dataBuffer,
                                                                  FormatDescriptionRef formatDescription,
                                                                  int64_t numSamples, const MediaTime& pts,
                                                                  const AudioStreamPacketDescription* packets,
                                                                  size_t packetCount,
                                                                  OSStatus* status = nullptr);

    SampleBuffer(PrivateTag) {}

    // Copies share the data (or image) and the description; the propagated buffer attachments
    // and the per-sample attachments are copied.
    SampleBufferRef copy() const;
    SampleBufferRef copyWithNewTiming(std::vector<SampleTimingInfo> timing, OSStatus* status = nullptr) const;
    // Every valid presentation and decode time moved by shift; durations and invalid times stay.
    SampleBufferRef copyByShiftingTiming(const MediaTime& shift, OSStatus* status = nullptr) const;
    // Samples first .. first+count-1 as a new buffer over the same memory (planar PCM is copied).
    // The trim attachments, which belong to the whole buffer, are not carried over.
    SampleBufferRef copyForRange(int64_t first, int64_t count, OSStatus* status = nullptr) const;

    int64_t numSamples() const { return m_numSamples; }
    const FormatDescriptionRef& formatDescription() const { return m_format; }
    // 0 without a description.
    CMMediaType mediaType() const { return m_format ? m_format->mediaType() : 0; }
    BlockBufferRef dataBuffer() const;
    const std::shared_ptr<PixelBuffer>& imageBuffer() const { return m_image; }

    bool dataIsReady() const { return m_ready.load(std::memory_order_acquire); }
    void setDataReady() { m_ready.store(true, std::memory_order_release); }
    // For a buffer made without data; kCMSampleBufferError_AlreadyHasDataBuffer otherwise.
    OSStatus setDataBuffer(BlockBufferRef dataBuffer);

    // The earliest presentation (decode) time of the samples; invalid without timing.
    MediaTime presentationTimeStamp() const;
    MediaTime decodeTimeStamp() const;
    // The sum of the sample durations.
    MediaTime duration() const;
    // Presentation time + trim at start, unless set explicitly.
    MediaTime outputPresentationTimeStamp() const;
    void setOutputPresentationTimeStamp(const MediaTime& t);
    // Duration − trim at start − trim at end.
    MediaTime outputDuration() const;

    // The entries as stored (0, 1 or numSamples).
    const std::vector<SampleTimingInfo>& sampleTimingInfoArray() const { return m_timing; }
    // The timing of one sample (a single entry is stepped by its duration);
    // kCMSampleBufferError_BufferHasNoSampleTimingInfo or _SampleIndexOutOfRange.
    OSStatus sampleTimingInfo(int64_t index, SampleTimingInfo* out) const;

    const std::vector<size_t>& sampleSizeArray() const { return m_sizes; }
    // 0 when out of range or without sizes.
    size_t sampleSize(int64_t index) const;
    size_t totalSampleSize() const;
    const std::vector<AudioStreamPacketDescription>& packetDescriptions() const { return m_packets; }

    // Per-sample attachments: an array of one dictionary per sample, made on first write.
    bool hasSampleAttachments() const;
    QVariantMap sampleAttachments(int64_t index = 0) const;
    QList<QVariantMap> sampleAttachmentsArray() const;
    // False (and nothing changes) when the buffer has no sample at index.
    bool setSampleAttachment(int64_t index, const QString& key, const QVariant& value);
    bool removeSampleAttachment(int64_t index, const QString& key);

    // Buffer attachments.
    QVariant attachment(const QString& key, CMAttachmentMode* mode = nullptr) const;
    void setAttachment(const QString& key, const QVariant& value,
                       CMAttachmentMode mode = kCMAttachmentMode_ShouldPropagate);
    void removeAttachment(const QString& key);
    void removeAllAttachments();
    QVariantMap attachments(CMAttachmentMode mode) const;
    void propagateAttachments(SampleBuffer& destination) const;

    // The trim attachments as times; invalid when absent or malformed.
    MediaTime trimDurationAtStart() const;
    MediaTime trimDurationAtEnd() const;
    void setTrimDurationAtStart(const MediaTime& t);
    void setTrimDurationAtEnd(const MediaTime& t);

    // Several lines, as the platform describes a buffer in logs.
    QString description() const;

private:
    friend struct SampleBufferRecycler;
    // A clean buffer, recycled when one is free.
    static SampleBufferRef make();

    struct Attachment {
        QVariant value;
        CMAttachmentMode mode = kCMAttachmentMode_ShouldPropagate;
    };
    static OSStatus checkEntryCounts(int64_t numSamples, size_t timing, size_t sizes);
    // Checks the entries already in b against numSamples and the data, then sets the rest.
    static SampleBufferRef finishCreate(SampleBufferRef b, BlockBufferRef dataBuffer, bool dataReady,
                                        FormatDescriptionRef formatDescription, int64_t numSamples,
                                        OSStatus* status);
    static SampleBufferRef createAudio(BlockBufferRef dataBuffer, FormatDescriptionRef formatDescription,
                                       int64_t numSamples, const MediaTime& pts,
                                       const AudioStreamPacketDescription* packets, size_t packetCount,
                                       std::vector<AudioStreamPacketDescription>* movablePackets,
                                       OSStatus* status);
    SampleBufferRef copySharing(std::vector<SampleTimingInfo> timing) const;
    // Byte offset of a sample in the data.
    size_t sampleOffset(int64_t index) const;

    int64_t m_numSamples = 0;
    FormatDescriptionRef m_format;
    BlockBufferRef m_data;
    std::shared_ptr<PixelBuffer> m_image;
    std::vector<SampleTimingInfo> m_timing;
    std::vector<size_t> m_sizes;
    std::vector<AudioStreamPacketDescription> m_packets;
    std::atomic<bool> m_ready{false};

    mutable std::mutex m_lock; // guards the members below and m_data once set
    QList<QVariantMap> m_sampleAttachments;
    QMap<QString, Attachment> m_attachments;
    MediaTime m_outputPTS; // invalid: derived
};
