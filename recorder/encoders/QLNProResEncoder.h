#pragma once
// ProRes in the five variants Proxy, LT, 422, HQ and 4444; every frame is a key frame.
//
// Frames are encoded with FFmpeg's fast ProRes encoder ("prores"), several times faster here
// than the rate-controlled one ("prores_ks") but without a bit budget. The growing file's frame
// slots rely on maxCompressedFrameSize, so a frame above it is encoded again with prores_ks at
// that variant's budget; a frame still too large is never handed out (the last frame is
// repeated in its place and the frame counts as failed).
#include <QVariantMap>

#include "recorder/encoders/QLNVideoToolboxEncoder.h"

class QLNProResEncoder : public QLNVideoToolboxEncoder
{
public:
    // Frame threads of the fast encoder: enough for 1080p50 in real time on one input while
    // leaving cores to the other inputs (measured by the encoder benchmark).
    static constexpr int kFrameThreads = 3;
    // Slice threads of the rate-controlled re-encode.
    static constexpr int kFallbackSliceThreads = 4;

    QLNProResEncoder();
    ~QLNProResEncoder() override;

    static QString name() { return QStringLiteral("Apple ProRes"); }
    static bool isCompatibleClassic() { return true; }
    static bool isCompatibleQuickTime() { return true; }
    static bool supportsImageProcessing() { return true; }
    static bool encodingPerformancesOverriden() { return true; }
    bool measuresEncodingTime() const override { return !encodingPerformancesOverriden(); }
    // "ProRes-<codec number>".
    static QString hashForSettingsDictionary(const QVariantMap& settings);
    // The five codes the encoder makes.
    static bool isProResCodec(FourCharCode codec);

    void setSettingsDictionary(const QVariantMap& settings) override;
    QVariantMap settingsDictionary() const override;
    bool requestHardwareAcceleratedEncoder() const override;
    bool setupWithError(QString* error) override;
    uint64_t maxCompressedFrameSize() const override;
    std::optional<double> bitRate() const override;
    int32_t compressionSessionsCount() const { return m_compressionSessionsCount; }

    // Frames that had to be encoded again to fit maxCompressedFrameSize.
    uint64_t reencodedFrames() const { return m_reencodedFrames.load(); }
    // Test hook: a smaller bound than the table's, to make re-encoding happen on ordinary pictures.
    void setMaxCompressedFrameSizeForTesting(uint64_t bytes) { m_maxSizeOverride = bytes; }

    // The table lookup of maxCompressedFrameSize over a given table (exposed for tests).
    static uint64_t maxFrameSizeFromTable(const QVariantMap& table, FourCharCode codec, int width,
                                          int height);

protected:
    QLNCompressionSession::Settings compressionSettings() const override;
    bool createCompressionSession(QString* error) override;
    void handleOutput(const QLNCompressionSession::Output& output) override;

private:
    QLNCompressionSession::Settings settingsForEncoder(const QByteArray& encoderName) const;

    int32_t m_compressionSessionsCount = 6;
    bool m_invalidCodecRequested = false;
    QVariant m_requestedCodec;
    std::unique_ptr<QLNCompressionSession> m_fallbackSession;
    AVPacketPtr m_fallbackPacket;
    SampleTimingInfo m_fallbackTiming;
    bool m_fallbackProduced = false;
    std::atomic<uint64_t> m_reencodedFrames{0};
    uint64_t m_maxSizeOverride = 0;
    mutable uint64_t m_cachedMaxSize = 0;
    mutable bool m_maxSizeKnown = false;
};
