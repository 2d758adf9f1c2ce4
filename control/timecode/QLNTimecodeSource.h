#pragma once
// The base of every timecode source and the factory that builds one from a settings dictionary.
// Two roles: the inputs' source that capture threads ask for each frame's timecode, and the
// engine controller's history of every captured frame's timecode (the frame-number table, filled
// for the whole life of a session: about 4.5 million entries in 25 hours at 50p, so it is made of
// dense runs of compact entries, not a tree of single ones; a jump in the frame numbers starts a
// new run, so the table's size follows the values stored, never the distance between them).
//
// Thread contract: the history, the current value and the table are guarded by one recursive
// lock (capture threads add, the render loop, the main thread and web threads look up). The
// change signals of framesPerSecond and dropFrame are emitted on the thread that changed them,
// with the lock held when a value added from a capture thread changed them.
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/devices/QLNTimeValue.h"
#include "platform/devices/QLNTimecodeSourceProtocol.h"

inline const QString TimecodeSourceIdentifier = QStringLiteral("TimecodeSourceIdentifier");
inline const QString TimecodeSettingsGlobalTimecodeSourceTypeKey =
    QStringLiteral("TimecodeSettingsGlobalTimecodeSourceTypeKey");
inline const QString TimecodeSettingsAudioLTCInputNameKey =
    QStringLiteral("TimecodeSettingsAudioLTCInputNameKey");
inline const QString TimecodeSettingsAudioLTCChannelNameKey =
    QStringLiteral("TimecodeSettingsAudioLTCChannelNameKey");
inline const QString TimecodeSettingsAudioLTCFrameRateKey =
    QStringLiteral("TimecodeSettingsAudioLTCFrameRateKey");
inline const QString OffsetInFrames = QStringLiteral("OffsetInFrames");

class QLNTimecodeSource;
using QLNTimecodeSourceRef = std::shared_ptr<QLNTimecodeSource>;

class QLNTimecodeSource : public QObject, public QLNTimecodeSourceProtocol
{
    Q_OBJECT
    Q_PROPERTY(
        double framesPerSecond READ framesPerSecond WRITE setFramesPerSecond NOTIFY framesPerSecondChanged)
    Q_PROPERTY(bool dropFrame READ dropFrame WRITE setDropFrame NOTIFY dropFrameChanged)

public:
    enum Type : int32_t {
        Undefined = -1,
        MacClock = 0,
        AudioLTC = 1,
        TimecodeBuddy = 2,
        Counter = 3,
        Input = 4,
        Tapewell = 5,
        UltraSyncBlue = 6,
    };
    static constexpr size_t kHistoryLength = 10;

    // Builds the source of a type with the settings applied, or null (types without a class).
    using Builder = std::function<QLNTimecodeSourceRef(int32_t type, const QVariantMap& settings)>;

    QLNTimecodeSource();
    explicit QLNTimecodeSource(const QVariantMap& settings);
    ~QLNTimecodeSource() override;

    // The factory: the type from the name ("TimecodeSourceIdentifier"), else from the number;
    // the installed builder makes it. Until the sources of each type are installed, every type
    // with a class gets this base class (types 3 and 5 have none: null).
    static QLNTimecodeSourceRef timecodeSourceFromDictionary(const QVariantMap& settings);
    // Replaces the builder (an empty one restores the stand-in); answers the previous one.
    static Builder setBuilder(Builder builder);
    static int32_t typeFromDictionary(const QVariantMap& settings);
    // -1 for every other string (case-sensitive).
    static int32_t timecodeSourceTypeFromString(const QString& name);
    // None for a type outside the table.
    static std::optional<QString> stringFromTimecodeSourceType(int32_t type);
    // An input's timecode origin: "VideoCard", "Application", "InputSpecific", "CompanionCard",
    // "OnBoardInput", else "Unknown".
    static QString stringFromQLNTimecodeSourceType(int64_t type);
    static QString timecodeSourceIdentifier() { return QStringLiteral("TimeCodeSourceID"); }

    virtual void applySettingsFromDictionary(const QVariantMap& settings);
    virtual QVariantMap settingsDictionary() const;
    QString sourceIdentifier() const
    {
        return stringFromTimecodeSourceType(sourceType()).value_or(QString());
    }
    virtual QString userDescription() const;

    bool autoUpdateWithIncomingTimecode() const { return m_autoUpdate; }
    void setAutoUpdateWithIncomingTimecode(bool on) { m_autoUpdate = on; }
    double framesPerSecond() const;
    // A whole rate (within 0.0001) also turns drop frame off.
    virtual void setFramesPerSecond(double framesPerSecond);
    bool dropFrame() const;
    void setDropFrame(bool dropFrame);
    int32_t sourceType() const { return m_sourceType; }
    bool keepTrackOfTimestamps() const { return m_keepTrack; }
    void setKeepTrackOfTimestamps(bool on) { m_keepTrack = on; }
    int64_t offsetInFrames() const { return m_offsetInFrames; }
    void setOffsetInFrames(int64_t frames) { m_offsetInFrames = frames; }
    double CATimeOffset() const { return m_CATimeOffset; }
    void setCATimeOffset(double seconds) { m_CATimeOffset = seconds; }

    virtual bool start() { return true; }
    // Forgets the history and the current value (the frame-number table stays).
    void stop() override;
    virtual void updateCurrentTimeCode() {}
    virtual bool recordsMachAbsoluteTime() const { return false; }

    // Feeding and querying.
    void addSMPTEValue(const std::optional<QLNTimeValue>& value);
    void setCurrentTimeCodeValue(const QLNTimeValue& value);
    std::optional<QLNTimeValue> currentTimeCodeValue() const override;
    QList<QLNTimeValue> timecodeStack() const override;
    std::optional<QLNTimeValue> timecodeForTimeStamp(double seconds) const;
    std::optional<QLNTimeValue> timecodeForMachAbsoluteTime(uint64_t hostTime) const;
    std::optional<QLNTimeValue> timecodeForTimecodeFrameNumber(uint32_t frameNumber) const;
    double timeStampForTimecodeFrameNumber(uint32_t frameNumber) const;
    uint64_t timeStampFrameNumberForTimeStamp(double seconds) const;
    // Entries of the frame-number table.
    size_t frameNumberTableCount() const;
    // Slots the table holds, filled or not (what it costs).
    size_t frameNumberTableSlotCount() const;

    // QLNTimecodeSourceProtocol.
    std::optional<QLNTimeValue> timecodeWithFramesPerSecond(double framesPerSecond, bool dropFrame,
                                                            double absoluteTime, double caMediaTime) override;
    std::optional<QLNTimeValue> timecodeAtMachAbsoluteTime(uint64_t hostTime, double cfAbsoluteTime,
                                                           double fps, bool df) override;

signals:
    void framesPerSecondChanged();
    void dropFrameChanged();

protected:
    void setSourceType(int32_t type) { m_sourceType = type; }
    mutable std::recursive_mutex m_lock; // history, current value, table

private:
    // One table entry: 24 bytes (the rate's sign carries drop frame; 0 is an empty slot).
    struct Entry {
        double timestamp = 0;
        uint64_t hostTime = 0;
        int32_t frameNumber = 0;
        float signedRate = 0;
    };
    static QLNTimeValue valueOf(const Entry& e);
    // index: the incoming frame number (before the offset).
    void storeInTable(int64_t index, const QLNTimeValue& value);

    bool m_autoUpdate = false;
    double m_fps = 30000.0 / 1001.0;
    bool m_drop = true;
    std::deque<QLNTimeValue> m_timecodes;
    std::optional<QLNTimeValue> m_current;
    int64_t m_offsetInFrames = 0;
    double m_CATimeOffset = 0;
    bool m_keepTrack = false;
    int32_t m_sourceType = Undefined;
    // Runs keyed by their first frame number, each dense from there, its first and last slots
    // filled, and apart from the next by more than kMaximumRunGap empty slots.
    static constexpr int64_t kMaximumRunGap = 64;
    std::map<int64_t, std::vector<Entry>> m_runs;
    size_t m_tableCount = 0;
    size_t m_tableSlots = 0;
};
