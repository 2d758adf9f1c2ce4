#pragma once
// H.264 over libx264 with a chosen profile and level, an average bit rate and an optional
// resize. It checks the settings against the limits of the profile level at setup, forces key
// frames on the period the writer gives, and, when encoding falls behind, replaces dropped
// frames by copies of a fresh key frame. There is no hardware H.264 encoder on this machine: the
// hardware hand-over between recordings keeps its bookkeeping but never finds an owner.
#include <QString>
#include <QVariant>

#include "recorder/encoders/QLNVideoToolboxEncoder.h"

// Values of the `profileLevel` setting (the platform's profile-level constants).
inline const QString kVTProfileLevel_H264_Baseline_1_3 = QStringLiteral("H264_Baseline_1_3");
inline const QString kVTProfileLevel_H264_Baseline_3_0 = QStringLiteral("H264_Baseline_3_0");
inline const QString kVTProfileLevel_H264_Baseline_3_1 = QStringLiteral("H264_Baseline_3_1");
inline const QString kVTProfileLevel_H264_Baseline_3_2 = QStringLiteral("H264_Baseline_3_2");
inline const QString kVTProfileLevel_H264_Baseline_4_0 = QStringLiteral("H264_Baseline_4_0");
inline const QString kVTProfileLevel_H264_Baseline_4_1 = QStringLiteral("H264_Baseline_4_1");
inline const QString kVTProfileLevel_H264_Baseline_4_2 = QStringLiteral("H264_Baseline_4_2");
inline const QString kVTProfileLevel_H264_Baseline_5_0 = QStringLiteral("H264_Baseline_5_0");
inline const QString kVTProfileLevel_H264_Baseline_5_1 = QStringLiteral("H264_Baseline_5_1");
inline const QString kVTProfileLevel_H264_Baseline_5_2 = QStringLiteral("H264_Baseline_5_2");
inline const QString kVTProfileLevel_H264_Baseline_AutoLevel = QStringLiteral("H264_Baseline_AutoLevel");
inline const QString kVTProfileLevel_H264_Main_3_0 = QStringLiteral("H264_Main_3_0");
inline const QString kVTProfileLevel_H264_Main_3_1 = QStringLiteral("H264_Main_3_1");
inline const QString kVTProfileLevel_H264_Main_3_2 = QStringLiteral("H264_Main_3_2");
inline const QString kVTProfileLevel_H264_Main_4_0 = QStringLiteral("H264_Main_4_0");
inline const QString kVTProfileLevel_H264_Main_4_1 = QStringLiteral("H264_Main_4_1");
inline const QString kVTProfileLevel_H264_Main_4_2 = QStringLiteral("H264_Main_4_2");
inline const QString kVTProfileLevel_H264_Main_5_0 = QStringLiteral("H264_Main_5_0");
inline const QString kVTProfileLevel_H264_Main_5_1 = QStringLiteral("H264_Main_5_1");
inline const QString kVTProfileLevel_H264_Main_5_2 = QStringLiteral("H264_Main_5_2");
inline const QString kVTProfileLevel_H264_Main_AutoLevel = QStringLiteral("H264_Main_AutoLevel");
inline const QString kVTProfileLevel_H264_Extended_5_0 = QStringLiteral("H264_Extended_5_0");
inline const QString kVTProfileLevel_H264_Extended_AutoLevel = QStringLiteral("H264_Extended_AutoLevel");
inline const QString kVTProfileLevel_H264_High_3_0 = QStringLiteral("H264_High_3_0");
inline const QString kVTProfileLevel_H264_High_3_1 = QStringLiteral("H264_High_3_1");
inline const QString kVTProfileLevel_H264_High_3_2 = QStringLiteral("H264_High_3_2");
inline const QString kVTProfileLevel_H264_High_4_0 = QStringLiteral("H264_High_4_0");
inline const QString kVTProfileLevel_H264_High_4_1 = QStringLiteral("H264_High_4_1");
inline const QString kVTProfileLevel_H264_High_4_2 = QStringLiteral("H264_High_4_2");
inline const QString kVTProfileLevel_H264_High_5_0 = QStringLiteral("H264_High_5_0");
inline const QString kVTProfileLevel_H264_High_5_1 = QStringLiteral("H264_High_5_1");
inline const QString kVTProfileLevel_H264_High_5_2 = QStringLiteral("H264_High_5_2");
inline const QString kVTProfileLevel_H264_High_AutoLevel = QStringLiteral("H264_High_AutoLevel");

class QLNH264Encoder : public QLNVideoToolboxEncoder
{
public:
    // Waiting frames the key-frame duplication brings the queue back to.
    static constexpr int64_t kDuplicationTarget = 45;

    QLNH264Encoder();
    ~QLNH264Encoder() override;

    static QString name() { return QStringLiteral("H.264 Apple"); }
    static bool isCompatibleMP4() { return true; }
    static bool isCompatibleQuickTime() { return true; }
    static bool isCompatibleLiveStreaming() { return true; }
    static bool supportsImageProcessing() { return true; }
    // "H264-<profileLevel>-<bitrate>", with "-<width>-<height>" when resize is true.
    static QString hashForSettingsDictionary(const QVariantMap& settings);
    // The limits of a profile level (inclusive; 0 = no limit); false for levels not in the table.
    struct LevelLimits {
        int maxWidth = 0;
        int maxHeight = 0;
        double maxFramesPerSecond = 0;
        int64_t maxBitRate = 0;
    };
    static bool limitsForProfileLevel(const QString& profileLevel, LevelLimits* limits);

    void setSettingsDictionary(const QVariantMap& settings) override;
    QVariantMap settingsDictionary() const override;
    std::optional<double> bitRate() const override;
    bool isIFrameOnly() const override { return false; }
    uint64_t maxCompressedFrameSize() const override { return 0; }
    void forceIFrameAtInterval(const MediaTime& interval) override { m_iFrameInterval = interval; }
    bool setupWithError(QString* error) override;
    bool internalSetupWithError(QString* error);
    bool frameSettingsForTime(const MediaTime& presentationTime) override;
    void dropFrames() override;
    void finishFrames() override;
    void encodeSampleBuffer(const SampleBufferRef& sampleBuffer) override;
    void encoderDidProduceSampleBuffer(const SampleBufferRef& sampleBuffer) override;
    static bool containsAnIFrame(const SampleBufferRef& sampleBuffer);
    bool shouldCancelDelayedSetup() const { return m_shouldCancelDelayedSetup.load(); }
    void setShouldCancelDelayedSetup(bool cancel) { m_shouldCancelDelayedSetup.store(cancel); }

    const QString& profileAndLevel() const { return m_profileAndLevel; }

protected:
    QLNCompressionSession::Settings compressionSettings() const override;
    QVariantMap sampleDescriptionExtensionAtoms() const override;
    // Baseline has no interlaced coding: its interlaced pictures are coded as frames.
    bool codeFields() const override;

private:
    void duplicateKeyFrame(SampleBufferRef keyFrame);
    void releaseHardwareOwnership();

    QString m_profileAndLevel = kVTProfileLevel_H264_Baseline_4_1;
    QVariant m_averageBitRate = 4000000;
    MediaTime m_iFrameInterval;
    MediaTime m_nextIFramePTS;
    std::atomic<int32_t> m_firstEncodedSample{1};
    std::atomic<bool> m_dropRequested{false};
    std::atomic<bool> m_shouldDrop{false};
    std::atomic<bool> m_shouldCancelDelayedSetup{false};
    QByteArray m_avcC;
};
