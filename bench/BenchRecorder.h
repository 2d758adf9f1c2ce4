#pragma once
// What the recording benchmarks share: a recorder engine that is its own delegate, and the
// destination it records ProRes and PCM to.
#include <QString>
#include <QVariantMap>
#include <cstdio>

#include "recorder/encoders/QLNEncoderSettingsKeys.h"
#include "recorder/engine/QLNRecorderEngine.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"

namespace bench
{

// A recorder engine of one input and its own delegate: prints its errors (every line with
// VANTREL_BENCH_VERBOSE set) and stops and lets go of the input once done.
class RecorderEngine : public QLNRecorderEngine, public QLNRecorderEngineDelegate
{
public:
    explicit RecorderEngine(QLNVideoInputRef input) : QLNRecorderEngine(std::move(input), this) {}
    ~RecorderEngine() override
    {
        if (const QLNVideoInputRef in = selectedInput()) {
            in->stopCaptureWithReason(QStringLiteral("bench over"));
            in->setDelegate(nullptr);
        }
    }
    void logMessage(const QString& text, int32_t, const QString&, int64_t level, bool) override
    {
        static const bool verbose = qEnvironmentVariableIsSet("VANTREL_BENCH_VERBOSE");
        if (level <= 0 || verbose)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    }
};

// Destination "D<i>" of input i: ProRes of codec with its 16 channels as one track of 24-bit PCM,
// into folder as name, without a global timecode; a rerun into the same folder replaces what the
// last one left, not adds. extra's entries are added over these.
inline QVariantMap proResDestination(int i, const QString& folder, uint32_t codec, const QString& name,
                                     const QVariantMap& extra = {})
{
    QVariantList channels;
    for (int c = 1; c <= 16; ++c)
        channels.append(
            QVariantMap{{AudioVideoPresetAudioTrackTag, 0}, {AudioVideoPresetAudioTrackDeviceChannel, c}});
    const QVariantMap preset{
        {AudioVideoPresetName, QStringLiteral("Bench")},
        {AudioVideoPresetVideoEncoderClass, QStringLiteral("QLNProResEncoder")},
        {AudioVideoPresetVideoEncoderSettings, QVariantMap{{QLNEncoderSettingsKeys::codec, codec}}},
        {AudioVideoPresetAudioTracks,
         QVariantList{QVariantMap{
             {AudioVideoPresetAudioEncoderClass, QStringLiteral("QLNPCMEncoder")},
             {AudioVideoPresetAudioEncoderSettings, QVariantMap{{QLNEncoderSettingsKeys::sampleSize, 24}}},
             {AudioVideoPresetAudioTrackChannelMap, channels}}}}};
    QVariantMap d{{DestinationUniqueID, QStringLiteral("D%1").arg(i)},
                  {DestinationDisplayName, QStringLiteral("Input %1").arg(i)},
                  {DestinationFormatType, 0},
                  {DestinationEraseExistingFiles, true},
                  {DestinationQTEditWhileIngestType, 0},
                  {localPath, folder},
                  {fileName, name},
                  {writeGlobalTimecode, false},
                  {audioVideoEncoderArray, QVariantList{preset}}};
    d.insert(extra);
    return d;
}

} // namespace bench
