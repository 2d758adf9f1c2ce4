/*
 * Rewrites H.264 frames from start-code to length-prefixed form, reads and writes the attachments
 * of a buffer's first sample, and copies a buffer with shifted times.
 * avccSampleBufferFromAnnexBSampleBuffer fetches the bytes, lets convertAnnexBFrame edit them in
 * place and wraps the same block in a new sample. The attachment getters rest on
 * attachmentObjectForKey, and the typed ones filter its result. appendAttachmentsIntoBuffer writes
 * flags from which frameTypeFromSampleBuffer can later tell I, P and B frames apart. Nothing is
 * kept between calls.
 */
#include "core/video/QLNRecorderEngineCMSampleBufferUtilities.h"
#include "platform/foundation/VariantNumbers.h"

#include <cstring>

namespace
{

// H.264 unit types, found in the low five bits of the header byte: 0x67 & 0x1F is 7 and 0x68 &
// 0x1F is 8.
constexpr uint8_t kNalTypeSPS = 7;
constexpr uint8_t kNalTypePPS = 8;

// Reads four bytes, so the caller must make sure that many are left.
bool isStartCode(const uint8_t* p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
}

// Most significant byte first: 300 is 0x12C and becomes 00 00 01 2C. The length takes the same
// four bytes as the start code it replaces, so a frame never grows.
void writeLength(uint8_t* p, size_t length)
{
    p[0] = uint8_t(length >> 24);
    p[1] = uint8_t(length >> 16);
    p[2] = uint8_t(length >> 8);
    p[3] = uint8_t(length);
}

// A QStringList has a type id of its own, so a test for QVariantList alone would miss it.
bool isList(const QVariant& v)
{
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

// Walks the frame once and replaces a unit's start code by its length when the next start code
// shows where the unit ends. A sequence parameter set that directly follows a kept unit opens a
// span to be cut; the span ends at the next unit that is not a picture parameter set, and that
// unit is kept. The returned size can therefore be smaller than the given one. As the edit is in
// place, a failure halfway leaves earlier prefixes already replaced.
std::optional<size_t>
QLNRecorderEngineCMSampleBufferUtilities::convertAnnexBFrame(uint8_t* frame, size_t size, QString* error)
{
    if (!frame || size < 4) {
        fail(error, QStringLiteral("Annex-B frame of %1 bytes is too short").arg(size));
        return std::nullopt;
    }
    if (!isStartCode(frame)) {
        fail(error, QStringLiteral("Annex-B frame does not begin with a start code"));
        return std::nullopt;
    }
    // A lone start code becomes a zero length and counts as success, unlike an empty unit in a
    // longer frame.
    if (size == 4) {
        writeLength(frame, 0);
        return size;
    }
    // A length has 32 bits, so a larger frame might hold a unit that cannot be described.
    if (size > 0xFFFFFFFFu) {
        fail(error, QStringLiteral("Annex-B frame of %1 bytes is too large").arg(size));
        return std::nullopt;
    }

    size_t p = 0;                 // prefix of the unit being measured
    bool inParameterSets = false; // the unit at p is a sequence parameter set after the first unit
    const auto emptyUnit = [&] {
        fail(error, QStringLiteral("Annex-B frame has an empty NAL unit"));
        return std::nullopt;
    };
    // A unit needs its header byte after the start code, so a start code is looked for only
    // where i + 4 < size; three-byte codes are looked for up to the last header byte.
    for (size_t i = 1; i + 3 < size; ++i) {
        // x264 leads some units with 00 00 01; such a unit cannot be rewritten in place, and
        // counting it into its neighbour would hand decoders a unit with a start code inside.
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i - 1] != 0) {
            // At i = 1 the bytes 00 00 01 are the tail of the frame's own first start code; the
            // test for a nonzero byte before them keeps every normal frame from being refused
            // here.
            fail(error, QStringLiteral("Annex-B frame has a three-byte start code at byte %1").arg(i));
            return std::nullopt;
        }
        // Also keeps the read of the header byte at i + 4 inside the frame, whose size may have
        // shrunk during the loop.
        if (i + 4 >= size || !isStartCode(frame + i))
            continue;
        const uint8_t type = frame[i + 4] & 0x1F;
        if (!inParameterSets) {
            if (i - p - 4 == 0)
                return emptyUnit();
            // Now the end of the unit at p is known: with p = 0 and the next start code at 6, its
            // length is 2.
            writeLength(frame + p, i - p - 4);
            inParameterSets = (type == kNalTypeSPS);
            p = i;
        } else if (type != kNalTypePPS) {
            // Closes the gap over the parameter sets. With a set at p = 6, this unit at i = 30 and
            // a size of 100, 70 bytes move down to 6 and the size becomes 76. The regions may
            // overlap, hence memmove.
            std::memmove(frame + p, frame + i, size - i);
            size -= i - p;
            inParameterSets = false;
            i = p; // the unit now at p is measured next; scanning resumes just after it
        }
        // Together with the loop's ++i this goes on at the header byte: a start code at 6 resumes
        // at 10.
        i += 3; // the rest of the start code
    }
    if (inParameterSets)
        return p; // trailing parameter sets are dropped: the units before p carry their lengths
    // The loop skips a start code in the last four bytes because no header byte follows it, so
    // that case is caught here.
    if (size - p - 4 == 0 || (size >= 8 && isStartCode(frame + size - 4)))
        return emptyUnit();
    // The last unit has no start code after it, so its length runs to the end of the frame.
    writeLength(frame + p, size - p - 4);
    return size;
}

using Utilities = QLNRecorderEngineCMSampleBufferUtilities;

void Utilities::setAttachmentObject(const QVariant& object, const QString& key, const SampleBufferRef& buffer)
{
    if (buffer)
        buffer->setSampleAttachment(0, key, object); // refused when the buffer has no sample
}

void Utilities::removeAttachmentForKey(const QString& key, const SampleBufferRef& buffer)
{
    if (buffer && buffer->hasSampleAttachments())
        buffer->removeSampleAttachment(0, key);
}

void Utilities::setAttachments(const QVariantMap& attachments, const SampleBufferRef& buffer)
{
    // Entries are set one by one, so attachments under keys that are not in the map stay as they
    // are.
    for (auto it = attachments.cbegin(); it != attachments.cend(); ++it)
        setAttachmentObject(it.value(), it.key(), buffer);
}

QVariant Utilities::attachmentObjectForKey(const QString& key, const SampleBufferRef& buffer)
{
    // No buffer, no attachments and an absent key all give an invalid QVariant, so callers need
    // just one test.
    if (!buffer || !buffer->hasSampleAttachments())
        return {};
    return buffer->sampleAttachments(0).value(key);
}

QVariant Utilities::attachmentNumberForKey(const QString& key, const SampleBufferRef& buffer)
{
    const QVariant v = attachmentObjectForKey(key, buffer);
    // Booleans pass as numbers and characters do not. A value that does not pass is answered with
    // an invalid QVariant, not converted.
    return isNumberVariant(v, VariantBooleans::AreNumbers, VariantCharacters::AreNotNumbers) ? v : QVariant();
}

QVariant Utilities::attachmentArrayForKey(const QString& key, const SampleBufferRef& buffer)
{
    const QVariant v = attachmentObjectForKey(key, buffer);
    return isList(v) ? v : QVariant();
}

QVariant Utilities::attachmentObjectForKeyFromFirstSampleBufferInQueue(const QString& key,
                                                                       const BufferQueue* queue)
{
    // A null head needs no test here, as attachmentObjectForKey accepts a null buffer.
    return queue ? attachmentObjectForKey(key, queue->head()) : QVariant();
}

QVariant Utilities::numberForKey(const QString& key, const BufferQueue* queue)
{
    const QVariant v = attachmentObjectForKeyFromFirstSampleBufferInQueue(key, queue);
    return isNumberVariant(v, VariantBooleans::AreNumbers, VariantCharacters::AreNotNumbers) ? v : QVariant();
}

void Utilities::copyAttachementForKey(const QString& key, const SampleBufferRef& source,
                                      const SampleBufferRef& destination)
{
    if (!source || !destination || source == destination)
        return;
    const QVariant v = attachmentObjectForKey(key, source);
    // A key the source lacks leaves the destination's value alone instead of clearing it.
    if (v.isValid())
        setAttachmentObject(v, key, destination);
}

void Utilities::appendAttachmentsIntoBuffer(const SampleBufferRef& buffer, uint64_t pictureCodingType)
{
    if (!buffer)
        return;
    // Taken before anything is added, so a value the buffer already carries wins over the one
    // derived from the picture type.
    const QVariantMap present = buffer->sampleAttachments(0);
    const auto add = [&](const QString& key, bool value) {
        if (!present.contains(key))
            buffer->setSampleAttachment(0, key, value);
    };
    switch (pictureCodingType) {
    case 0: // I
        add(kCMSampleAttachmentKey_DependsOnOthers, false);
        add(kCMSampleAttachmentKey_EarlierDisplayTimesAllowed, false);
        break;
    // Without IsDependedOnByOthers, frameTypeFromSampleBuffer reads this combination back as P.
    case 1: // P
        add(kCMSampleAttachmentKey_NotSync, true);
        add(kCMSampleAttachmentKey_DependsOnOthers, true);
        add(kCMSampleAttachmentKey_EarlierDisplayTimesAllowed, false);
        break;
    // Every number other than 0 and 1 lands here. The false IsDependedOnByOthers is what sets the
    // frame apart from P.
    default: // B
        add(kCMSampleAttachmentKey_NotSync, true);
        add(kCMSampleAttachmentKey_DependsOnOthers, true);
        add(kCMSampleAttachmentKey_EarlierDisplayTimesAllowed, false);
        add(kCMSampleAttachmentKey_IsDependedOnByOthers, false);
        break;
    }
}

QLNFrameType Utilities::frameTypeFromSampleBuffer(const SampleBufferRef& buffer)
{
    // A null buffer gives an empty map and so ends as I, just like a sample without attachments.
    const QVariantMap a = buffer ? buffer->sampleAttachments(0) : QVariantMap();
    const QVariant dependsOnOthers = a.value(kCMSampleAttachmentKey_DependsOnOthers);
    if (!dependsOnOthers.isValid() || !dependsOnOthers.toBool())
        return QLNFrameTypeI;
    // Only the presence of the key counts here and for PartialSync, not its value. A frame that
    // depends on others but lacks NotSync is contradictory and stays unknown.
    if (!a.contains(kCMSampleAttachmentKey_NotSync))
        return QLNFrameTypeUnknown;
    if (a.contains(kCMSampleAttachmentKey_PartialSync))
        return QLNFrameTypeI;
    const QVariant dependedOn = a.value(kCMSampleAttachmentKey_IsDependedOnByOthers);
    // A missing flag counts as "others depend on it", so B needs an explicit false.
    return (!dependedOn.isValid() || dependedOn.toBool()) ? QLNFrameTypeP : QLNFrameTypeB;
}

QString Utilities::stringFromFrameType(QLNFrameType frameType)
{
    switch (frameType) {
    case QLNFrameTypeI:
        return QStringLiteral("i");
    case QLNFrameTypeP:
        return QStringLiteral("p");
    case QLNFrameTypeB:
        return QStringLiteral("b");
    default:
        return QStringLiteral("unknown");
    }
}

OSStatus Utilities::CMSampleBufferCreateCopyByShiftingTiming(const SampleBufferRef& source,
                                                             const MediaTime& shift,
                                                             SampleBufferRef* newSampleBuffer)
{
    if (!source || !newSampleBuffer)
        return kCMSampleBufferError_RequiredParameterMissing;
    // An invalid, indefinite or infinite shift would spoil the times it is added to.
    if (!shift.isNumeric())
        return kCMSampleBufferError_SampleTimingInfoInvalid;
    // The shift is applied to a separate array, so the source keeps its times. Durations pass
    // unchanged, and an invalid time stamp, such as an absent decode time, stays invalid. With a
    // shift of 2 s, a presentation time of 5 s becomes 7 s.
    std::vector<SampleTimingInfo> timing = source->sampleTimingInfoArray();
    for (SampleTimingInfo& entry : timing) {
        if (entry.presentationTimeStamp.isValid())
            entry.presentationTimeStamp = entry.presentationTimeStamp + shift;
        if (entry.decodeTimeStamp.isValid())
            entry.decodeTimeStamp = entry.decodeTimeStamp + shift;
    }
    OSStatus status = 0;
    *newSampleBuffer = source->copyWithNewTiming(std::move(timing), &status);
    return status;
}

// The source sample's own bytes are rewritten, and they stay so even if a later step fails, so a
// sample should be passed in only once.
SampleBufferRef
Utilities::avccSampleBufferFromAnnexBSampleBuffer(const SampleBufferRef& sampleBuffer,
                                                  const FormatDescriptionRef& videoFormatDescription,
                                                  QString* errorString)
{
    const auto failed = [errorString](const QString& text) -> SampleBufferRef {
        if (errorString)
            *errorString = text;
        return nullptr;
    };
    const BlockBufferRef block = sampleBuffer ? sampleBuffer->dataBuffer() : nullptr;
    if (!block)
        return failed(QStringLiteral("Failed to get data pointer %1")
                          .arg(kCMSampleBufferError_RequiredParameterMissing));
    size_t lengthAtOffset = 0, totalLength = 0;
    uint8_t* data = nullptr;
    OSStatus status = block->dataPointer(0, &lengthAtOffset, &totalLength, &data);
    if (status != 0 || !data)
        return failed(QStringLiteral("Failed to get data pointer %1").arg(status));
    // The conversion walks the bytes in one piece; a block of several pieces is refused rather
    // than read past the first.
    if (lengthAtOffset != totalLength)
        return failed(QStringLiteral("Annex-B frame data is not contiguous (%1 of %2 bytes)")
                          .arg(lengthAtOffset)
                          .arg(totalLength));

    QString reason;
    const std::optional<size_t> newSize = convertAnnexBFrame(data, totalLength, &reason);
    if (!newSize)
        return failed(QStringLiteral("Failed to convert Annex-B frame: %1").arg(reason));

    // The new block covers just the converted size; bytes of the old block beyond it are leftovers
    // from closing the gaps.
    const BlockBufferRef avccBlock = BlockBuffer::createReferencing(block, 0, *newSize, &status);
    if (!avccBlock)
        return failed(QStringLiteral("Failed to get data pointer %1").arg(status));

    // The whole frame goes out as one sample, so the first timing entry is the one that applies.
    SampleTimingInfo timing;
    status = sampleBuffer->sampleTimingInfo(0, &timing);
    if (status != 0)
        return failed(QStringLiteral("Failed to get SampleBuffer Timing %1").arg(status));

    SampleBufferRef avcc =
        SampleBuffer::createReady(avccBlock, videoFormatDescription, 1, {timing}, {*newSize}, &status);
    if (!avcc)
        return failed(
            QStringLiteral("Failed to create AVCC SampleBuffer from Annex-B SampleBuffer %1").arg(status));
    return avcc;
}
