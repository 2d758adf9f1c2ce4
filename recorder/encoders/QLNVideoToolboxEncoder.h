#pragma once
// A video encoder over one compression session (libavcodec here): it creates the session with
// the codec and encode size, carries the colour and field information of its format description
// into it, feeds it the frames of the encoding loop, hands its output to the delegate and
// decides when a failing session is beyond recovery. This machine has no hardware encoders, so
// every session is a software one.
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <memory>

#include "platform/media/MediaTypes.h"
#include "recorder/encoders/QLNBaseVideoEncoder.h"
#include "recorder/encoders/QLNCompressionSession.h"

inline constexpr FourCharCode kQLNCodecProRes422Proxy = fourCC("apco");
inline constexpr FourCharCode kQLNCodecProRes422LT = fourCC("apcs");
inline constexpr FourCharCode kQLNCodecProRes422 = fourCC("apcn");
inline constexpr FourCharCode kQLNCodecProRes422HQ = fourCC("apch");
inline constexpr FourCharCode kQLNCodecProRes4444 = fourCC("ap4h");
inline constexpr FourCharCode kQLNCodecProRes4444XQ = fourCC("ap4x");
inline constexpr FourCharCode kQLNCodecH264 = fourCC("avc1");

// Failed frames after which an encoder gives up even on ordinary errors.
inline constexpr uint64_t kQLNMaximumFailedFrames = 250;

class QLNVideoToolboxEncoder : public QLNBaseVideoEncoder
{
public:
    QLNVideoToolboxEncoder();
    ~QLNVideoToolboxEncoder() override;

    static QString name() { return QStringLiteral("VideoToolbox"); }
    static bool isCompatibleQuickTime() { return true; }
    static bool supportsImageProcessing() { return true; }
    // Empty: the subclasses answer.
    static QString hashForSettingsDictionary(const QVariantMap&) { return {}; }

    int32_t width() const override { return m_encodeDimensions.width; }
    int32_t height() const override { return m_encodeDimensions.height; }
    void setWidth(int32_t width) override { m_encodeDimensions.width = width; }
    void setHeight(int32_t height) override { m_encodeDimensions.height = height; }
    void setSettingsDictionary(const QVariantMap& settings) override;
    QVariantMap settingsDictionary() const override { return {}; }
    uint64_t maxCompressedFrameSize() const override { return 0; }

    FourCharCode videoCodec() const { return m_videoCodec; }
    bool isProRes() const;
    virtual bool useOutputCallBack() const { return true; }
    virtual bool requestHardwareAcceleratedEncoder() const { return true; }

    bool setupWithError(QString* error) override;
    void tearDownSetup();
    bool generateFormatDescriptionWithError(QString* error);
    QLNPixelRatio pixelRatio() const override;
    // Per-frame properties for a presentation time: true forces a key frame.
    virtual bool frameSettingsForTime(const MediaTime& presentationTime);
    void recordingStatusChangedToPaused() { recreateCompressionSession(); }
    void recreateCompressionSession();
    void encodeSampleBuffer(const SampleBufferRef& sampleBuffer) override;
    virtual void encoderDidProduceSampleBuffer(const SampleBufferRef& sampleBuffer);
    void encoderFailedWithError(int32_t status);
    void stop() override;
    QString formatName() const override;

    uint64_t failedFrames() const { return m_failedFrames.load(); }
    // Frames the session has taken but not yet delivered (for tests and figures).
    size_t pendingFrameCount() const;

protected:
    void _finishFrames() override;
    // The copies of the last frame stand in for frames after those the session still holds (it
    // encodes on frame threads): those are delivered first, so that times only go forward and the
    // copies repeat the frame just before the dropped ones.
    void prepareToDropFrames() override { completeSessionFrames(); }
    virtual bool createCompressionSession(QString* error);
    // The libavcodec encoder and its parameters for this codec.
    virtual QLNCompressionSession::Settings compressionSettings() const = 0;
    // Whether interlaced input is coded as fields.
    virtual bool codeFields() const { return true; }
    // Sample-description atoms for the format description ("avcC" for H.264).
    virtual QVariantMap sampleDescriptionExtensionAtoms() const { return {}; }
    // One packet of the session (on the encoding queue).
    virtual void handleOutput(const QLNCompressionSession::Output& output);
    // A sample buffer over the packet: ProRes as is, H.264 rewritten from Annex B to AVCC.
    SampleBufferRef sampleBufferForPacket(const AVPacket* packet, const SampleTimingInfo& timing,
                                          QString* error) const;
    // Submits one frame; answers the session's status.
    int32_t submitFrame(const SampleBufferRef& sampleBuffer, bool forceKeyFrame);
    // Delivers the session's pending frames.
    void completeSessionFrames();

    std::unique_ptr<QLNCompressionSession> m_compressionSession;
    FourCharCode m_videoCodec = 0;
    QVariantMap m_encoderOptions;
    VideoDimensions m_encodeDimensions;
    std::atomic<uint64_t> m_failedFrames{0};
    std::atomic<int32_t> m_failedCall{0};
};

// The encoder-options key of the hardware request.
inline const QString kVTVideoEncoderOption_EnableHardwareAcceleratedVideoEncoder =
    QStringLiteral("EnableHardwareAcceleratedVideoEncoder");
