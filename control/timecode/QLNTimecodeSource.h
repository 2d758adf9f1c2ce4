#pragma once
// The base of every timecode source and the factory that builds one from a settings dictionary.
// Two roles: the inputs' source that capture threads ask for each frame's timecode, and the
// engine controller's history of every captured frame's timecode (the frame-number table, filled
// for the whole life of a session: about 4.5 million entries in 25 hours at 50p, so it is made of
// dense runs of compact entries, not a tree of single ones; a jump in the frame numbers starts a
// new run, so the table's size follows the values stored, never the distance between them).
//
// Thread contract: the history, the current value and the table are guarded by one recursive
// lock (capture threads and the audio LTC reader's device thread add, the render loop, the main
// thread and web threads look up). The change signals of framesPerSecond and dropFrame are
// emitted on the thread that changed them, with the lock held when a value added from a capture
// thread changed them.
//
// Adding allocates nothing: the history is a fixed ring, and a value for the table first goes
// to a reserved list of pending entries, which every lookup (or an adder that finds the list
// full, when nothing looked up for kPendingTableEntries values) folds into the runs.
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "control/timecode/QLNHistoryLock.h"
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
    // Makes a source of one class and applies the settings to it.
    using Creator = std::function<QLNTimecodeSourceRef(const QVariantMap& settings)>;

    QLNTimecodeSource();
    explicit QLNTimecodeSource(const QVariantMap& settings);
    ~QLNTimecodeSource() override;

    // The factory: the type from the name ("TimecodeSourceIdentifier"), else from the number;
    // the class of the type, looked up by its name among the registered ones, makes it (null
    // when no class of that name is registered: "QLNIncrementalTimeCodeSource" and
    // "TapewellTimecodeSource" never are). A builder installed with setBuilder decides instead.
    static QLNTimecodeSourceRef timecodeSourceFromDictionary(const QVariantMap& settings);
    // Replaces the builder (an empty one restores the class table); answers the previous one.
    static Builder setBuilder(Builder builder);
    // The class name of a type: -1, 0 and unknown types "MacClockTimecodeSource", 1
    // "AudioLTCReader", 2 "TimecodeBuddyController", 3 "QLNIncrementalTimeCodeSource", 4
    // "QLNTimecodeSource", 5 "TapewellTimecodeSource", 6 "UltraSyncBlueController".
    static QString classNameFromTimecodeSourceType(int32_t type);
    // The registered class of a type (empty when its name resolves to no class).
    static Creator classFromTimecodeSourceType(int32_t type);
    // Registers a class under its name (an empty creator removes it); answers the previous one.
    static Creator registerClass(const QString& className, Creator creator);
    static int32_t typeFromDictionary(const QVariantMap& settings);
    // -1 for every other string (case-sensitive).
    static int32_t timecodeSourceTypeFromString(const QString& name);
    // None for a type outside the table.
    static std::optional<QString> stringFromTimecodeSourceType(int32_t type);
    // An input's timecode origin: "VideoCard", "Application", "InputSpecific", "CompanionCard",
    // "OnBoardInput", else "Unknown".
    static QString stringFromQLNTimecodeSourceType(int64_t type);
    static QString timecodeSourceIdentifier() { return QStringLiteral("TimeCodeSourceID"); }
    // Seconds since 1 January 2001 (wall clock) and host seconds (CLOCK_MONOTONIC), now.
    static double currentAbsoluteTime();
    static double currentHostTime();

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
    // On: reserves the pending entries, so that adding allocates nothing from then on.
    void setKeepTrackOfTimestamps(bool on);
    int64_t offsetInFrames() const { return m_offsetInFrames; }
    void setOffsetInFrames(int64_t frames) { m_offsetInFrames = frames; }
    double CATimeOffset() const { return m_CATimeOffset; }
    void setCATimeOffset(double seconds) { m_CATimeOffset = seconds; }

    virtual bool start() { return true; }
    // Forgets the history and the current value (the frame-number table stays).
    void stop() override;
    virtual void updateCurrentTimeCode() {}
    virtual bool recordsMachAbsoluteTime() const { return false; }

    // Feeding and querying. inputRank: the place in the session of the input whose frame the
    // value is. Inputs need not agree on timecode (their clocks started apart, or an input's own
    // offset), so several may give the same frame number at different times: the table keeps the
    // first input's frame, as the play head shows that input's timecode, and of the same input
    // the newest. A value without an input ranks first. The current value follows the first
    // input likewise: a later input's value becomes current only once the current value's input
    // has given none for kCurrentInputStaleFrames frames (it stopped, or lost its signal), so
    // that the live timecode does not swing between the inputs' timecodes frame after frame.
    void addSMPTEValue(const std::optional<QLNTimeValue>& value, uint32_t inputRank = 0);
    static constexpr double kCurrentInputStaleFrames = 5;
    // Without the lock: whether the newest value added carried this incoming frame number at
    // this rate (the sources whose every request adds skip the lock for a frame already added).
    bool newestAddedIs(int32_t incomingFrameNumber, double framesPerSecond, bool dropFrame) const
    {
        return m_newestAdded.load(std::memory_order_acquire) ==
               addedKey(incomingFrameNumber, framesPerSecond, dropFrame);
    }
    void setCurrentTimeCodeValue(const QLNTimeValue& value);
    std::optional<QLNTimeValue> currentTimeCodeValue() const override;
    QList<QLNTimeValue> timecodeStack() const override;
    virtual std::optional<QLNTimeValue> timecodeForTimeStamp(double seconds) const;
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

    // Pending table entries folded into the runs at the latest when this many wait.
    static constexpr size_t kPendingTableEntries = 1024;

signals:
    void framesPerSecondChanged();
    void dropFrameChanged();

protected:
    void setSourceType(int32_t type) { m_sourceType = type; }
    // The rate stored as it is (no drop-frame rule), observers notified.
    void storeFramesPerSecond(double framesPerSecond);
    mutable QLNHistoryLock m_lock; // history, current value, table (recursive)

private:
    // One table entry: 32 bytes (the rate's sign carries drop frame; 0 is an empty slot).
    struct Entry {
        double timestamp = 0;
        uint64_t hostTime = 0;
        int32_t frameNumber = 0;
        float signedRate = 0;
        uint32_t inputRank = 0;
    };
    struct PendingEntry {
        int64_t index;
        Entry entry;
    };
    static QLNTimeValue valueOf(const Entry& e);
    static uint64_t addedKey(int32_t frameNumber, double framesPerSecond, bool dropFrame)
    {
        // The frame number, the rate in thousandths and drop frame; never ~0 (none added).
        return (uint64_t(uint32_t(frameNumber)) << 32) |
               (uint64_t(uint32_t(std::lround(framesPerSecond * 1000))) << 1) | (dropFrame ? 1u : 0u);
    }
    // Under the lock. index: the incoming frame number (before the offset).
    void storeInTable(int64_t index, const Entry& e) const;
    void foldPendingEntries() const;

    bool m_autoUpdate = false;
    double m_fps = 30000.0 / 1001.0;
    bool m_drop = true;
    // The history ring: m_historyCount values, the oldest at m_historyFirst.
    std::array<QLNTimeValue, kHistoryLength> m_history;
    size_t m_historyFirst = 0;
    size_t m_historyCount = 0;
    std::optional<QLNTimeValue> m_current;
    uint32_t m_currentRank = 0; // the input rank of m_current
    std::atomic<uint64_t> m_newestAdded{~uint64_t(0)};
    int64_t m_offsetInFrames = 0;
    double m_CATimeOffset = 0;
    bool m_keepTrack = false;
    int32_t m_sourceType = Undefined;
    // Runs keyed by their first frame number, each dense from there, its first and last slots
    // filled, and apart from the next by more than kMaximumRunGap empty slots.
    static constexpr int64_t kMaximumRunGap = 64;
    mutable std::map<int64_t, std::vector<Entry>> m_runs;
    mutable size_t m_tableCount = 0;
    mutable size_t m_tableSlots = 0;
    mutable std::vector<PendingEntry> m_pending; // capacity kPendingTableEntries once tracking
};
