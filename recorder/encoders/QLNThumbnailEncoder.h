#pragma once
// Small JPEG pictures of video frames. One compression session (a scaler to the thumbnail size
// and a libturbojpeg compressor) is kept while the frame geometry, format, requested size,
// shape and quality stay the same; at most maxAllowedCompressionsPerSeconds new pictures are
// made per second, and a request too soon after the last picture, or for the very frame of the
// last picture, answers that picture again (the same bytes, not a copy).
//
// Any thread may ask; requests run one at a time under the encoder's lock.
#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelTransfer.h"
#include "recorder/encoders/QLNThumbnailEncoderDelegate.h"

struct QLNThumbnailSessionCreationSettings {
    uint64_t pixelBufferWidth = 0;
    uint64_t pixelBufferHeight = 0;
    uint32_t pixelBufferPixelFormat = 0;
    uint64_t pixelBufferRowBytes = 0;
    bool force169 = false;
    uint64_t requestedThumbnailHeight = 0;
    uint64_t requestedThumbnailWidth = 0;
    double compressionFactor = 0;
};

class QLNThumbnailEncoder
{
public:
    QLNThumbnailEncoder();
    ~QLNThumbnailEncoder();
    QLNThumbnailEncoder(const QLNThumbnailEncoder&) = delete;
    QLNThumbnailEncoder& operator=(const QLNThumbnailEncoder&) = delete;

    // JPEG data thumbnailHeight pixels high at quality compressionFactor (0..1), 16:9 when
    // force169. Never empty: when no picture can be made, the two bytes FF D9.
    QByteArray thumbnailDataFromPixelBuffer(const PixelBufferRef& pixelBuffer, uint64_t thumbnailHeight,
                                            double compressionFactor, bool force169);
    // Height = requested; width = requested × (16/9 when forced, 4/3 for 720-wide frames, else
    // the frame's width / height).
    static QSizeF thumbnailSizeForPixelBufferWithWidth(uint64_t width, uint64_t height, bool force169,
                                                       uint64_t requestedHeight);
    static QString
    stringFromThumbnailSessionCreationSettings(const QLNThumbnailSessionCreationSettings& settings);
    static bool isRunningOnARM();

    double maxAllowedCompressionsPerSeconds() const;
    void setMaxAllowedCompressionsPerSeconds(double value);
    QLNThumbnailEncoderDelegate* delegate() const;
    void setDelegate(QLNThumbnailEncoderDelegate* delegate);

    // The settings of the current session (zeros before the first).
    QLNThumbnailSessionCreationSettings thumbnailSessionCreationSettings() const;
    // Takes the place of the processor test (the 10-bit conversion path), for tests.
    void setRunsOnARMForTesting(bool arm);

private:
    struct Session;
    void log(int32_t level, bool show, const QString& message);
    bool createSession(const QLNThumbnailSessionCreationSettings& settings, QSize size);
    QByteArray encode(const PixelBuffer& frame);

    mutable std::recursive_mutex m_thumbnailLock;
    std::unique_ptr<Session> m_thumbnailSession;
    std::unique_ptr<PixelTransfer> m_transferSession;
    PixelBufferRef m_tempPixelBuffer;
    QLNThumbnailSessionCreationSettings m_thumbnailSessionCreationSettings;
    double m_lastCompressionCAMediaTime = 0;
    PixelBufferRef m_lastEncodedPixelBuffer;
    QByteArray m_lastEncodedThumbnailData;
    double m_maxAllowedCompressionsPerSeconds = 100.0;
    QLNThumbnailEncoderDelegate* m_delegate = nullptr;
    int m_runsOnARM = -1; // -1: not asked yet
};
