/*
 * Turns a run of PCM frames into a sample buffer in three steps: check the input, put the bytes in
 * a block buffer, then join the block with a format and start time. The copy flag decides who
 * keeps the memory, and so whether release is used at all: with copy true it never runs. Errors
 * give null and a text.
 */
#include "platform/devices/QLNCoreMediaUtilities.h"

#include "platform/media/BlockBuffer.h"

SampleBufferRef QLNCoreMediaUtilities::createAudioSampleBuffer(const void* samples, int64_t numberOfSamples,
                                                               const AudioStreamBasicDescription& asbd,
                                                               const MediaTime& pts, bool copy,
                                                               std::function<void()> release,
                                                               QString* errorString,
                                                               const FormatDescriptionRef& formatDescription)
{
    // Without copying, release runs on these early failures too, so the caller doesn't have to
    // free the memory itself.
    auto fail = [&](const QString& text) -> SampleBufferRef {
        if (errorString)
            *errorString = text;
        if (!copy && release)
            release();
        return nullptr;
    };
    if (!samples || numberOfSamples <= 0)
        return fail(QStringLiteral("No audio samples"));
    if (!asbd.isLinearPCM() || asbd.isNonInterleaved() || asbd.mBytesPerFrame == 0 || asbd.mSampleRate <= 0)
        return fail(QStringLiteral("Unsupported audio format"));
    // Limits the data to 2^31 bytes, dividing so that the check itself can't overflow. At 8 bytes
    // per frame that allows 268435456 frames.
    if (uint64_t(numberOfSamples) > (uint64_t(1) << 31) / asbd.mBytesPerFrame)
        return fail(QStringLiteral("Audio buffer too large"));
    const size_t length = size_t(numberOfSamples) * asbd.mBytesPerFrame;
    OSStatus status = 0;
    // A given description is used as it is, while asbd still sets the byte length, so the two must
    // describe the same layout.
    FormatDescriptionRef format = formatDescription
                                      ? formatDescription
                                      : FormatDescription::createAudio(asbd, nullptr, {}, {}, &status);
    if (!format)
        return fail(QStringLiteral("Failed to create audio format description (%1)").arg(status));
    BlockBufferRef block;
    if (copy) {
        block = BlockBuffer::createWithData(samples, length, &status);
    } else {
        block = BlockBuffer::createWithMemory(
            const_cast<void*>(samples), length,
            [release = std::move(release)](void*, size_t) {
                if (release)
                    release();
            },
            &status);
    }
    // The fail helper isn't used from here on, because the no-copy path has moved release into the
    // block's callback.
    if (!block) {
        if (errorString)
            *errorString = QStringLiteral("Failed to create audio block buffer (%1)").arg(status);
        return nullptr;
    }
    SampleBufferRef sb = SampleBuffer::createAudioReadyWithPacketDescriptions(
        std::move(block), format, numberOfSamples, pts, {}, &status);
    if (!sb && errorString)
        *errorString = QStringLiteral("Failed to create audio sample buffer (%1)").arg(status);
    return sb;
}
