#pragma once
// Stateless helpers on sample buffers: the per-sample attachments of a buffer's first sample,
// the picture type of an encoded frame, copies with shifted timing, and the H.264 Annex-B to
// length-prefixed (AVCC) conversion. The media library knows the same class as
// QLNIOLibCMSampleBufferUtilities.
#include "platform/media/BufferQueue.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <optional>

// The picture type of an encoded frame as its dependency attachments tell it.
using QLNFrameType = uint64_t;
inline constexpr QLNFrameType QLNFrameTypeI = 0;
inline constexpr QLNFrameType QLNFrameTypeP = 1;
inline constexpr QLNFrameType QLNFrameTypeB = 2;
inline constexpr QLNFrameType QLNFrameTypeUnknown = 3;

// "The attachments" below are the per-sample attachments of a buffer's first sample.
class QLNRecorderEngineCMSampleBufferUtilities
{
public:
    // Nothing happens for a null buffer or one without samples.
    static void setAttachmentObject(const QVariant& object, const QString& key,
                                    const SampleBufferRef& sampleBuffer);
    static void removeAttachmentForKey(const QString& key, const SampleBufferRef& sampleBuffer);
    static void setAttachments(const QVariantMap& attachments, const SampleBufferRef& sampleBuffer);
    // An invalid QVariant when the buffer or the key is missing (or, for the typed forms, when the
    // value is not a number / not a list).
    static QVariant attachmentObjectForKey(const QString& key, const SampleBufferRef& sampleBuffer);
    static QVariant attachmentNumberForKey(const QString& key, const SampleBufferRef& sampleBuffer);
    static QVariant attachmentArrayForKey(const QString& key, const SampleBufferRef& sampleBuffer);
    // The same for the queue's head buffer, which stays in the queue; invalid for no queue or an
    // empty one.
    static QVariant attachmentObjectForKeyFromFirstSampleBufferInQueue(const QString& key,
                                                                       const BufferQueue* queue);
    static QVariant numberForKey(const QString& key, const BufferQueue* queue);
    // Copies the value when both buffers exist, differ and the source has one.
    static void copyAttachementForKey(const QString& key, const SampleBufferRef& source,
                                      const SampleBufferRef& destination);

    // Adds the dependency attachments of a picture coding type (0 I, 1 P, other B); keys already
    // present keep their values.
    static void appendAttachmentsIntoBuffer(const SampleBufferRef& sampleBuffer, uint64_t pictureCodingType);
    static QLNFrameType frameTypeFromSampleBuffer(const SampleBufferRef& sampleBuffer);
    // "i", "p", "b", "unknown".
    static QString stringFromFrameType(QLNFrameType frameType);

    // A copy whose valid presentation and decode times are moved by shift (durations and invalid
    // times unchanged) into *newSampleBuffer. A null source or out pointer, or a shift that is not
    // a number, is refused.
    static OSStatus CMSampleBufferCreateCopyByShiftingTiming(const SampleBufferRef& source,
                                                             const MediaTime& shift,
                                                             SampleBufferRef* newSampleBuffer);

    // One AVCC frame over the input's own block, converted in place (the input no longer holds
    // Annex-B data afterwards, also when the conversion fails part way). Null, with the reason in
    // *errorString, on failure.
    static SampleBufferRef
    avccSampleBufferFromAnnexBSampleBuffer(const SampleBufferRef& sampleBuffer,
                                           const FormatDescriptionRef& videoFormatDescription,
                                           QString* errorString);

    // Rewrites an Annex-B frame (units led by 00 00 00 01) in place into 4-byte big-endian length
    // prefixes and answers the new size. Parameter sets carried after the first unit are removed
    // (a sequence parameter set with the picture parameter sets that follow it). Fails, leaving
    // the bytes unspecified, for a frame under 4 bytes, one not led by a start code, one with a
    // three-byte start code or an empty unit; the reason goes to *error.
    static std::optional<size_t> convertAnnexBFrame(uint8_t* frame, size_t size, QString* error = nullptr);
};
