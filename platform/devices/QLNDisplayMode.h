#pragma once
// A video mode: picture size, frame rate as an exact ratio, scan. The modes of the table are
// shared immutable objects, so modes can be compared by identity (as the interface does) or by
// value (isEqualTo). Rates are frameDuration / timeScale seconds per frame: 1000 over rate × 1000
// for whole rates, 1001 over nominal rate × 1000 for the 1000/1001 family, so the timescale of a
// mode is also the timescale of its stream times.
#include <QList>
#include <QRect>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <memory>

#include "platform/media/MediaTime.h"

class QLNDisplayMode;
using QLNDisplayModeRef = std::shared_ptr<const QLNDisplayMode>;

// Keys of dictionaryRepresentation.
inline const QString QLNDisplayModeNameKey = QStringLiteral("QLNDisplayModeNameKey");
inline const QString QLNDisplayModeFrameDurationKey = QStringLiteral("QLNDisplayModeFrameDurationKey");
inline const QString QLNDisplayModeTimeScaleKey = QStringLiteral("QLNDisplayModeTimeScaleKey");
inline const QString QLNDisplayModeWidthKey = QStringLiteral("QLNDisplayModeWidthKey");
inline const QString QLNDisplayModeHeightKey = QStringLiteral("QLNDisplayModeHeightKey");
inline const QString QLNDisplayModeFieldDominance = QStringLiteral("QLNDisplayModeFieldDominance");

// Shows the high-frame-rate modes in the lists when true.
inline const QString QLNUserDefaultsEnableHFRDisplayModes =
    QStringLiteral("QLNUserDefaultsEnableHFRDisplayModes");

enum QLNFieldDominance : int32_t {
    QLNFieldDominanceUnknown = 0,
    QLNFieldDominanceLowerFieldFirst = 1,
    QLNFieldDominanceUpperFieldFirst = 2,
    QLNFieldDominanceProgressive = 3,
};

enum QLNVideoFrameColorSpace : int32_t {
    QLNVideoFrameColorSpaceAuto = 0,
    QLNVideoFrameColorSpaceRec601 = 1,
    QLNVideoFrameColorSpaceRec709 = 2,
    QLNVideoFrameColorSpaceRec2020 = 3,
};

class QLNDisplayMode
{
public:
    // The audio rate of every mode's embedded audio.
    static constexpr int kAudioSampleRate = 48000;
    // Largest per-frame sample count of audioSamplesPerFrameForDisplayMode (23.98 fps).
    static constexpr int kMaximumAudioSamplesPerFrame = 2002;

    // Modes outside the table (a device's own) are made here; the table's come from the class methods.
    QLNDisplayMode(QString name, QString oldName, int width, int height, int displayWidth,
                   int64_t frameDuration, int32_t timeScale, int32_t fieldDominance, bool hfr);

    // 1080p50.
    static QLNDisplayModeRef defaultDisplayMode();
    // The table mode of that name (current or old name), or null.
    static QLNDisplayModeRef displayModeWithName(const QString& name);
    // The table mode matching the dictionary's name, or else its size, rate and scan; null when
    // the dictionary is malformed or describes no known mode.
    static QLNDisplayModeRef displayModeWithDictionary(const QVariantMap& dictionary);
    // The table mode with these facts (framesPerSeconds within 0.01), or null.
    static QLNDisplayModeRef displayModeWithWidth(int width, int displayWidth, int height,
                                                  double framesPerSeconds, bool isInterlaced);
    // Table order: SD, 720p, 1080, 2160; the high-frame-rate modes only when asked.
    static QList<QLNDisplayModeRef> displayModesArrayIncludingHFR(bool includingHFR);
    // Samples of 48 kHz audio in frame frameNumber: the cumulative count rounded half up, so
    // 29.97 gives 1602, 1601, 1602, 1601, 1602 and every five frames exactly 8008. 0 for null.
    static int audioSamplesPerFrameForDisplayMode(const QLNDisplayModeRef& mode, uint64_t frameNumber);
    // Samples from frame 0 up to (not including) frameNumber.
    static uint64_t audioSamplesBeforeFrame(const QLNDisplayModeRef& mode, uint64_t frameNumber);
    // 1001/30000 for 29.97 and the other 1000/1001 rates (within 0.01), else 1000/(rate × 1000)
    // rounded; invalid for a rate that is not positive.
    static MediaTime frameDurationCMTimeForFrameRate(double framesPerSecond);
    // "1080i50 (1920x1080)", "(null)" for null.
    static QString descriptionForDisplayMode(const QLNDisplayModeRef& mode);
    // "auto", "r601", "r709", "2020".
    static QString stringFromVideoFrameColorSpace(int32_t colorSpace);
    // The path of a resource of the device layer ("MaxFrameSizes", "plist"), empty when absent.
    static QString pathForResource(const QString& name, const QString& type);
    // The "MaxFrameSizes" list, read once: keys "<fourcc> <w>x<h>", values bytes.
    static const QVariantMap& maxFrameSizes();

    const QString& name() const { return m_name; }
    const QString& oldName() const { return m_oldName; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // 720 for standard definition.
    int displayWidth() const { return m_displayWidth; }
    int64_t frameDuration() const { return m_frameDuration; }
    int32_t timeScale() const { return m_timeScale; }
    double frameRate() const { return double(m_timeScale) / double(m_frameDuration); }
    MediaTime frameDurationAsCMTime() const { return MediaTime::make(m_frameDuration, m_timeScale); }
    // Frames per second as a time whose value is the frame count of timeScale seconds.
    MediaTime frameRateAsCMTime() const { return MediaTime::make(m_timeScale, int32_t(m_frameDuration)); }
    int32_t fieldDominance() const { return m_fieldDominance; }
    bool interlaced() const
    {
        return m_fieldDominance == QLNFieldDominanceLowerFieldFirst ||
               m_fieldDominance == QLNFieldDominanceUpperFieldFirst;
    }
    bool isProgressive() const { return m_fieldDominance == QLNFieldDominanceProgressive; }
    // 25, 50 and 100 Hz families.
    bool isPAL() const;
    bool is4K() const { return m_width >= 3840; }
    bool isHD() const { return m_width >= 1280 && !is4K(); }
    bool isSD() const { return m_displayWidth == 720; }
    bool isHFR() const { return m_hfr; }
    // A 1000/1001 rate (for drop-frame timecode).
    bool isNTSCRate() const { return m_frameDuration % 1001 == 0; }
    // The nominal whole rate (30 for 29.97).
    int timecodeBase() const;
    // 90% (action safe) and 80% (title safe) of the picture, centred.
    QRect safeAreaRect() const;
    QRect titleAreaRect() const;

    QVariantMap dictionaryRepresentation() const;
    // Same size, rate and scan.
    bool isEqualTo(const QLNDisplayMode& other) const;
    bool isEqualToDeviceDisplayMode(const QLNDisplayMode& other) const { return isEqualTo(other); }
    // "1080i50 (1920x1080)".
    QString description() const;

private:
    QString m_name;
    QString m_oldName;
    int m_width = 0;
    int m_height = 0;
    int m_displayWidth = 0;
    int64_t m_frameDuration = 1;
    int32_t m_timeScale = 1;
    int32_t m_fieldDominance = 0;
    bool m_hfr = false;
};
