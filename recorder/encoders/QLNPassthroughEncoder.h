#pragma once
// Uncompressed recording: hands the captured frames to the file writer unchanged, at once and on
// the caller's thread (no queue, no encoding thread), and describes them (format name, pixel
// aspect ratio, colour and fields) with the fixed size of every frame for the growing file's
// frame slots. Recognised pixel formats: "v210", "2vuy" and "BGRA".
#include <QString>
#include <QVariantMap>
#include <optional>

#include "recorder/encoders/QLNBaseVideoEncoder.h"

class QLNPassthroughEncoder : public QLNBaseVideoEncoder
{
public:
    QLNPassthroughEncoder() = default;

    static QString name() { return QStringLiteral("Passthrough"); }
    static bool isPassthrough() { return true; }
    static bool isCompatibleClassic() { return true; }
    // "Passthrough" whatever the dictionary.
    static std::optional<QString> hashForSettingsDictionary(const QVariantMap&)
    {
        return QStringLiteral("Passthrough");
    }

    // The frames keep the input size and there are no settings.
    int32_t width() const override { return 0; }
    int32_t height() const override { return 0; }
    void setWidth(int32_t) override {}
    void setHeight(int32_t) override {}
    QVariantMap settingsDictionary() const override { return {}; }
    void setSettingsDictionary(const QVariantMap&) override {}

    // Bytes of one frame of the input size and format; 0 before setup and for other formats.
    uint64_t maxCompressedFrameSize() const override { return m_maxFrameSize; }
    QString formatName() const override;
    // Always succeeds, an unrecognised format leaving the frame size 0.
    bool setupWithError(QString* error) override;

    // Straight to encodeSampleBuffer on the caller's thread.
    void enqueueSampleBuffer(const SampleBufferRef& sampleBuffer) override
    {
        encodeSampleBuffer(sampleBuffer);
    }
    void encodeSampleBuffer(const SampleBufferRef& sampleBuffer) override;
    // Nothing is ever pending.
    void stop() override {}
    void finishFrames() override {}

    // Frame size in bytes for a width, height and pixel format (0 for an unrecognised format).
    static uint64_t frameSize(int32_t width, int32_t height, OSType pixelFormat);

private:
    uint64_t m_maxFrameSize = 0;
};
