/*
 * Builds timecode sources from settings and implements the history they share. A dictionary is
 * reduced to a type number, the type to a class name and the name to a registered creator, unless
 * a builder is installed. Values come in through addSMPTEValue, which writes the ring, queues a
 * table entry and may move the current value under one hold of m_lock. Lookups by time walk the
 * ring, lookups by frame number search the runs, and both fold queued entries first. The builder
 * and class table have a separate, non-recursive mutex, which is released before a builder or
 * creator runs.
 */
#include "control/timecode/QLNTimecodeSource.h"

#include "control/timecode/AudioLTCReader.h"
#include "control/timecode/MacClockTimecodeSource.h"
#include "control/timecode/TimecodeBuddyController.h"
#include "control/timecode/UltraSyncBlueController.h"

#include "core/log/QLNLogController.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

namespace
{

// Guards the builder and the class table. As a function-local static it is constructed on first
// use, so registration works even during another file's static initialisation.
std::mutex& builderLock()
{
    static std::mutex m;
    return m;
}

QLNTimecodeSource::Builder& installedBuilder()
{
    static QLNTimecodeSource::Builder b;
    return b;
}

// Construction is finished before the settings are applied, so the virtual call reaches the
// override of Source.
template <class Source> QLNTimecodeSource::Creator creatorOf()
{
    return [](const QVariantMap& settings) -> QLNTimecodeSourceRef {
        auto source = std::make_shared<Source>();
        source->applySettingsFromDictionary(settings);
        return source;
    };
}

// Under builderLock(). The classes of this library; others register theirs by name.
std::map<QString, QLNTimecodeSource::Creator>& registeredClasses()
{
    static std::map<QString, QLNTimecodeSource::Creator> classes{
        {QStringLiteral("QLNTimecodeSource"), creatorOf<QLNTimecodeSource>()},
        {QStringLiteral("MacClockTimecodeSource"), creatorOf<MacClockTimecodeSource>()},
        {QStringLiteral("AudioLTCReader"), creatorOf<AudioLTCReader>()},
        {QStringLiteral("TimecodeBuddyController"), creatorOf<TimecodeBuddyController>()},
        {QStringLiteral("UltraSyncBlueController"), creatorOf<UltraSyncBlueController>()},
    };
    return classes;
}

// The two times are compared on top of the value's own equality, so the same timecode arriving
// with a later time stamp still replaces the current value.
bool sameValue(const QLNTimeValue& a, const QLNTimeValue& b)
{
    return a == b && a.timestamp() == b.timestamp() && a.hostTime() == b.hostTime();
}

} // namespace

QLNTimecodeSource::QLNTimecodeSource() = default;

QLNTimecodeSource::QLNTimecodeSource(const QVariantMap& settings)
{
    // Inside a constructor this call resolves to the base version: a derived class's own keys are
    // not read here.
    applySettingsFromDictionary(settings);
}

QLNTimecodeSource::~QLNTimecodeSource() = default;

int32_t QLNTimecodeSource::typeFromDictionary(const QVariantMap& settings)
{
    int32_t type = Undefined;
    const QVariant name = settings.value(TimecodeSourceIdentifier);
    if (name.typeId() == QMetaType::QString)
        type = timecodeSourceTypeFromString(name.toString());
    // A missing, non-string or unrecognised name falls through to the number.
    if (type == Undefined) {
        const QVariant number = settings.value(TimecodeSettingsGlobalTimecodeSourceTypeKey);
        bool ok = false;
        // Strings and booleans are refused because QVariant would convert them: "3" or true leaves
        // ok false and the type Undefined.
        const qlonglong n = (number.typeId() == QMetaType::QString || number.typeId() == QMetaType::Bool)
                                ? 0
                                : number.toLongLong(&ok);
        if (ok)
            type = int32_t(n);
    }
    return type;
}

QLNTimecodeSourceRef QLNTimecodeSource::timecodeSourceFromDictionary(const QVariantMap& settings)
{
    const int32_t type = typeFromDictionary(settings);
    Builder builder;
    {
        std::lock_guard g(builderLock());
        // Copied under the lock and called after it: a builder that itself calls
        // classFromTimecodeSourceType or setBuilder would otherwise deadlock on this mutex.
        builder = installedBuilder();
    }
    if (builder)
        return builder(type, settings);
    const Creator create = classFromTimecodeSourceType(type);
    return create ? create(settings) : nullptr;
}

QLNTimecodeSource::Builder QLNTimecodeSource::setBuilder(Builder builder)
{
    std::lock_guard g(builderLock());
    // After the swap the parameter holds the old builder, which is what gets returned.
    std::swap(installedBuilder(), builder);
    return builder;
}

QString QLNTimecodeSource::classNameFromTimecodeSourceType(int32_t type)
{
    switch (type) {
    case AudioLTC:
        return QStringLiteral("AudioLTCReader");
    case TimecodeBuddy:
        return QStringLiteral("TimecodeBuddyController");
    case Counter:
        return QStringLiteral("QLNIncrementalTimeCodeSource");
    case Input:
        return QStringLiteral("QLNTimecodeSource");
    case Tapewell:
        return QStringLiteral("TapewellTimecodeSource");
    case UltraSyncBlue:
        return QStringLiteral("UltraSyncBlueController");
    // Undefined lands here too, so a dictionary with neither a name nor a number yields the clock
    // source.
    default:
        return QStringLiteral("MacClockTimecodeSource");
    }
}

QLNTimecodeSource::Creator QLNTimecodeSource::classFromTimecodeSourceType(int32_t type)
{
    const QString name = classNameFromTimecodeSourceType(type);
    std::lock_guard g(builderLock());
    const auto& classes = registeredClasses();
    const auto it = classes.find(name);
    // The creator is returned as a copy, so it stays usable when the class is replaced or removed
    // after the lock is released.
    return it == classes.end() ? Creator() : it->second;
}

QLNTimecodeSource::Creator QLNTimecodeSource::registerClass(const QString& className, Creator creator)
{
    std::lock_guard g(builderLock());
    auto& classes = registeredClasses();
    Creator previous;
    // The old entry has to go first, since emplace leaves an existing key untouched. With an empty
    // creator the removal is all that happens.
    if (const auto it = classes.find(className); it != classes.end()) {
        previous = std::move(it->second);
        classes.erase(it);
    }
    if (creator)
        classes.emplace(className, std::move(creator));
    return previous;
}

int32_t QLNTimecodeSource::timecodeSourceTypeFromString(const QString& name)
{
    // "Input" and "Undefined TC Source", which stringFromTimecodeSourceType can produce, have no
    // entry here and give Undefined; typeFromDictionary then relies on the number.
    static const std::pair<const char*, int32_t> names[] = {
        {"Mac Clock", MacClock}, {"Audio LTC", AudioLTC}, {"Timecode Buddy", TimecodeBuddy},
        {"Counter", Counter},    {"Tapewell", Tapewell},  {"UltraSync Blue", UltraSyncBlue},
    };
    for (const auto& [text, type] : names)
        if (name == QLatin1String(text))
            return type;
    return Undefined;
}

std::optional<QString> QLNTimecodeSource::stringFromTimecodeSourceType(int32_t type)
{
    switch (type) {
    case Undefined:
        return QStringLiteral("Undefined TC Source");
    case MacClock:
        return QStringLiteral("Mac Clock");
    case AudioLTC:
        return QStringLiteral("Audio LTC");
    case TimecodeBuddy:
        return QStringLiteral("Timecode Buddy");
    case Counter:
        return QStringLiteral("Counter");
    case Input:
        return QStringLiteral("Input");
    case Tapewell:
        return QStringLiteral("Tapewell");
    case UltraSyncBlue:
        return QStringLiteral("UltraSync Blue");
    default:
        return std::nullopt;
    }
}

QString QLNTimecodeSource::stringFromQLNTimecodeSourceType(int64_t type)
{
    switch (type) {
    case QLNTimecodeSourceTypeVideoCard:
        return QStringLiteral("VideoCard");
    case QLNTimecodeSourceTypeApplication:
        return QStringLiteral("Application");
    case QLNTimecodeSourceTypeInputSpecific:
        return QStringLiteral("InputSpecific");
    case QLNTimecodeSourceTypeCompanionCard:
        return QStringLiteral("CompanionCard");
    case QLNTimecodeSourceTypeOnBoardInput:
        return QStringLiteral("OnBoardInput");
    default:
        return QStringLiteral("Unknown");
    }
}

void QLNTimecodeSource::applySettingsFromDictionary(const QVariantMap& settings)
{
    const QVariant offset = settings.value(OffsetInFrames);
    bool ok = false;
    // For a missing key or a string ok stays false, and the offset already set is kept.
    const qlonglong frames = offset.typeId() == QMetaType::QString ? 0 : offset.toLongLong(&ok);
    if (ok && offset.isValid())
        m_offsetInFrames = frames;
}

QVariantMap QLNTimecodeSource::settingsDictionary() const
{
    return {{TimecodeSourceIdentifier, sourceIdentifier()}, {OffsetInFrames, qlonglong(m_offsetInFrames)}};
}

QString QLNTimecodeSource::userDescription() const
{
    return QStringLiteral("Generic Timecode Source (fps:%1 %2)")
        .arg(framesPerSecond(), 0, 'f', 2)
        .arg(dropFrame() ? QStringLiteral("Drop frame") : QStringLiteral("Non drop frame"));
}

double QLNTimecodeSource::framesPerSecond() const
{
    std::lock_guard g(m_lock);
    return m_fps;
}

// The signal goes out after this method's own guard is released, but the lock is still held if the
// caller holds it, as setCurrentTimeCodeValue does. Storing an equal rate emits nothing.
void QLNTimecodeSource::storeFramesPerSecond(double framesPerSecond)
{
    bool rateChanged = false;
    {
        std::lock_guard g(m_lock);
        rateChanged = m_fps != framesPerSecond;
        m_fps = framesPerSecond;
    }
    if (rateChanged)
        emit framesPerSecondChanged();
}

void QLNTimecodeSource::setFramesPerSecond(double framesPerSecond)
{
    storeFramesPerSecond(framesPerSecond);
    // 25 or 30 clears drop frame; 29.97 is 0.03 away from 30 and leaves the flag as it was.
    const double whole = std::round(framesPerSecond); // halves away from zero
    if (std::fabs(framesPerSecond - whole) < 0.0001)
        setDropFrame(false);
}

bool QLNTimecodeSource::dropFrame() const
{
    std::lock_guard g(m_lock);
    return m_drop;
}

void QLNTimecodeSource::setDropFrame(bool dropFrame)
{
    {
        std::lock_guard g(m_lock);
        if (m_drop == dropFrame)
            return;
        m_drop = dropFrame;
    }
    emit dropFrameChanged();
}

// The current rank may stay as it is: with m_current empty, addSMPTEValue accepts the next value
// from whichever input it comes.
void QLNTimecodeSource::stop()
{
    std::lock_guard g(m_lock);
    m_history.fill(QLNTimeValue());
    m_historyFirst = m_historyCount = 0;
    m_current.reset();
    // Back to the "none added" key, otherwise newestAddedIs would still report the last frame as
    // present in a history that is now empty.
    m_newestAdded.store(~uint64_t(0), std::memory_order_release);
}

void QLNTimecodeSource::setKeepTrackOfTimestamps(bool on)
{
    std::lock_guard g(m_lock);
    m_keepTrack = on;
    // Capacity matters beyond speed here: addSMPTEValue folds when size reaches capacity, so this
    // reservation sets how many entries can wait.
    if (on)
        m_pending.reserve(kPendingTableEntries);
}

void QLNTimecodeSource::addSMPTEValue(const std::optional<QLNTimeValue>& incoming, uint32_t inputRank)
{
    if (!incoming)
        return;
    // The offset wraps into the day, as the value's own frame arithmetic does; a sum in 32 bits
    // would turn a large offset into a frame number outside the day or a negative one.
    const QLNTimeValue value =
        m_offsetInFrames != 0 ? incoming->timecodeByAddingFrameCount(m_offsetInFrames) : *incoming;
    std::lock_guard g(m_lock);
    // A full ring overwrites its oldest slot and moves the start on: with the first at 9, the
    // value goes to slot 9 and the first becomes 0.
    if (m_historyCount == kHistoryLength) {
        m_history[m_historyFirst] = value;
        m_historyFirst = (m_historyFirst + 1) % kHistoryLength;
    } else {
        m_history[(m_historyFirst + m_historyCount) % kHistoryLength] = value;
        ++m_historyCount;
    }
    if (m_keepTrack) {
        // Folding before the push keeps push_back within the reserved capacity, so the list never
        // grows while a capture thread adds.
        if (m_pending.size() == m_pending.capacity())
            foldPendingEntries();
        Entry e;
        e.timestamp = value.timestamp();
        e.hostTime = value.hostTime();
        e.frameNumber = value.frameNumber();
        e.signedRate = float(value.isDropFrame() ? -value.framesPerSecond() : value.framesPerSecond());
        e.inputRank = inputRank;
        // The slot is keyed by the incoming number while the entry carries the offset one: with an
        // offset of 10, incoming frame 100 is found under 100 and reads 110.
        m_pending.push_back({incoming->frameNumber(), e});
    }
    bool current = true;
    // An input of equal or lower rank takes over at once. A later one must be more than 5 frames
    // newer than the current value, at 25 fps more than 0.2 s.
    if (inputRank > m_currentRank && m_current) {
        const double fps = m_current->framesPerSecond() > 0 ? m_current->framesPerSecond() : m_fps;
        current = value.timestamp() - m_current->timestamp() > kCurrentInputStaleFrames / fps;
    }
    if (current) {
        m_currentRank = inputRank;
        setCurrentTimeCodeValue(value);
    }
    // Stored last and with release order, so a thread that sees this key without the lock knows
    // the value is already in the history. The key uses the incoming number, before the offset,
    // because that is what callers of newestAddedIs have at hand.
    m_newestAdded.store(
        addedKey(incoming->frameNumber(), incoming->framesPerSecond(), incoming->isDropFrame()),
        std::memory_order_release);
}

// Entries are folded in order of arrival, which is what lets the newest frame of one input win in
// storeInTable. The caller holds m_lock.
void QLNTimecodeSource::foldPendingEntries() const
{
    for (const PendingEntry& p : m_pending)
        storeInTable(p.index, p.entry);
    m_pending.clear(); // the capacity stays
}

// Places one entry by trying, in turn: a slot inside the run that starts at or before the index,
// an extension of that run, an extension of the following run downwards, and a new run.
// m_tableSlots grows by exactly the slots created on each path, m_tableCount only when an empty
// slot is filled.
void QLNTimecodeSource::storeInTable(int64_t index, const Entry& e) const
{
    // An equal rank overwrites, so the newest frame of an input stays; a smaller rank number
    // replaces a larger one.
    const auto store = [&](std::vector<Entry>& run, int64_t base) {
        Entry& slot = run[size_t(index - base)];
        if (slot.signedRate == 0)
            ++m_tableCount;
        else if (slot.inputRank < e.inputRank)
            return; // an earlier input's frame holds this timecode
        slot = e;
    };

    // upper_bound gives the first run starting after the index, so the one before it starts at or
    // below the index and the slot offset cannot be negative.
    auto next = m_runs.upper_bound(index);
    auto previous = next == m_runs.begin() ? m_runs.end() : std::prev(next);
    if (previous != m_runs.end()) {
        std::vector<Entry>& run = previous->second;
        const int64_t end = previous->first + int64_t(run.size());
        if (index < end)
            return store(run, previous->first);
        // For a run covering 100 to 109, end is 110. Index 112 adds 3 slots: 110 and 111 stay
        // empty, 112 is filled. Index 175 would leave 65 empty slots and is not appended.
        if (index - end <= kMaximumRunGap) {
            m_tableSlots += size_t(index - end + 1);
            run.resize(size_t(index - previous->first + 1));
            store(run, previous->first);
            // Close enough to the next run now: one run.
            if (next != m_runs.end() && next->first - (index + 1) <= kMaximumRunGap) {
                m_tableSlots += size_t(next->first - (index + 1));
                // Pads the gap with empty slots up to the next run's start, so that its entries
                // keep their frame numbers when appended. Only the padding is added to
                // m_tableSlots, as the copied slots were counted already.
                run.resize(size_t(next->first - previous->first));
                run.insert(run.end(), next->second.begin(), next->second.end());
                m_runs.erase(next);
            }
            return;
        }
    }
    if (next != m_runs.end() && next->first - index <= kMaximumRunGap) {
        // A map key cannot be changed in place. Extracting the node lets the run be re-keyed to
        // its new first frame without copying the vector into a new map entry.
        auto node = m_runs.extract(next);
        m_tableSlots += size_t(node.key() - index);
        node.mapped().insert(node.mapped().begin(), size_t(node.key() - index), Entry{});
        node.key() = index;
        const int64_t base = index;
        store(m_runs.insert(std::move(node)).position->second, base);
        return;
    }
    std::vector<Entry> run(1);
    ++m_tableSlots;
    // Filled before it enters the map, so no run ever starts with an empty slot.
    store(run, index);
    m_runs.emplace(index, std::move(run));
}

// Undoes the packing of addSMPTEValue: -29.97 becomes 29.97 with drop frame. The rate comes back
// with float precision.
QLNTimeValue QLNTimecodeSource::valueOf(const Entry& e)
{
    return QLNTimeValue(e.frameNumber, std::fabs(double(e.signedRate)), e.signedRate < 0, e.timestamp,
                        e.hostTime);
}

void QLNTimecodeSource::setCurrentTimeCodeValue(const QLNTimeValue& value)
{
    std::lock_guard g(m_lock);
    if (m_current && sameValue(*m_current, value))
        return;
    m_current = value;
    if (!m_autoUpdate)
        return;
    // The rate goes first because setFramesPerSecond is virtual and may change the drop flag
    // itself. The value's own flag is compared afterwards and has the last word:
    // MacClockTimecodeSource turns drop frame on for 29.97, and a non-drop value turns it off
    // again.
    if (std::fabs(value.framesPerSecond() - m_fps) > 0.01)
        setFramesPerSecond(value.framesPerSecond());
    if (value.isDropFrame() != m_drop)
        setDropFrame(value.isDropFrame());
}

std::optional<QLNTimeValue> QLNTimecodeSource::currentTimeCodeValue() const
{
    std::lock_guard g(m_lock);
    return m_current;
}

QList<QLNTimeValue> QLNTimecodeSource::timecodeStack() const
{
    std::lock_guard g(m_lock);
    QList<QLNTimeValue> stack;
    stack.reserve(qsizetype(m_historyCount));
    // Oldest first, whatever the position of the ring's start.
    for (size_t i = 0; i < m_historyCount; ++i)
        stack.append(m_history[(m_historyFirst + i) % kHistoryLength]);
    return stack;
}

std::optional<QLNTimeValue> QLNTimecodeSource::timecodeForTimeStamp(double seconds) const
{
    std::lock_guard g(m_lock);
    // Lookups fold the table's pending entries (a few since the last one), so that an adder
    // practically never finds the list full.
    if (!m_pending.empty())
        foldPendingEntries();
    if (m_historyCount == 0)
        return std::nullopt;
    // Walks from the newest value back, so the latest one at or before the query wins. With stamps
    // 1.00, 1.04 and 1.08, a query of 1.05 gives 1.04.
    for (size_t i = m_historyCount; i-- > 0;) {
        const QLNTimeValue& v = m_history[(m_historyFirst + i) % kHistoryLength];
        if (v.timestamp() <= seconds)
            return v;
    }
    // The query lies before everything kept, so the oldest value is the nearest answer.
    return m_history[m_historyFirst];
}

std::optional<QLNTimeValue> QLNTimecodeSource::timecodeForMachAbsoluteTime(uint64_t hostTime) const
{
    std::lock_guard g(m_lock);
    if (!m_pending.empty())
        foldPendingEntries();
    for (size_t i = m_historyCount; i-- > 0;) {
        const QLNTimeValue& v = m_history[(m_historyFirst + i) % kHistoryLength];
        if (v.hostTime() <= hostTime)
            return v;
    }
    QString history;
    // timecodeStack takes m_lock again, which works only because the lock is recursive.
    for (const QLNTimeValue& v : timecodeStack())
        history += QStringLiteral("Timecode: %1 FrameNumber:%2 Time:%3\n")
                       .arg(v.string())
                       .arg(v.frameNumber())
                       .arg(v.hostTime());
    QLNLogController::sharedLogController().logMessage(
        QStringLiteral("Error: Timecode not found for absolute time %1\nHistory:\n%2")
            .arg(hostTime)
            .arg(history),
        3, false);
    // Checked after the log call, so a lookup in an empty history is logged as well.
    if (m_historyCount == 0)
        return std::nullopt;
    return m_history[m_historyFirst];
}

std::optional<QLNTimeValue> QLNTimecodeSource::timecodeForTimecodeFrameNumber(uint32_t frameNumber) const
{
    std::lock_guard g(m_lock);
    foldPendingEntries();
    // Past this check at least one run exists, so below or above is found and the final
    // dereference has an entry.
    if (m_tableCount == 0)
        return std::nullopt;
    const int64_t q = int64_t(frameNumber);
    // The nearest filled slot at or below the query and at or above it; every run starts and ends
    // with a filled slot, so each search stays inside one run.
    std::optional<int64_t> below, above;
    const Entry* belowEntry = nullptr;
    const Entry* aboveEntry = nullptr;
    auto next = m_runs.upper_bound(q);
    if (next != m_runs.begin()) {
        const auto run = std::prev(next);
        const int64_t base = run->first;
        const std::vector<Entry>& entries = run->second;
        const int64_t last = base + int64_t(entries.size()) - 1;
        // Starts at the run's last slot when the query lies beyond it. For a run from 100 to 109
        // and a query of 150 this finds 109; the upward loop then does nothing, and the next run's
        // first slot is the candidate above.
        for (int64_t i = std::min(q, last); i >= base; --i)
            if (entries[size_t(i - base)].signedRate != 0) {
                below = i;
                belowEntry = &entries[size_t(i - base)];
                break;
            }
        for (int64_t i = q; i <= last; ++i)
            if (entries[size_t(i - base)].signedRate != 0) {
                above = i;
                aboveEntry = &entries[size_t(i - base)];
                break;
            }
    }
    if (!above && next != m_runs.end()) {
        above = next->first;
        aboveEntry = &next->second.front();
    }
    // Of two equally near entries the lower one, as the sparse array does.
    if (below && (!above || q - *below <= *above - q))
        return valueOf(*belowEntry);
    return valueOf(*aboveEntry);
}

double QLNTimecodeSource::timeStampForTimecodeFrameNumber(uint32_t frameNumber) const
{
    const auto v = timecodeForTimecodeFrameNumber(frameNumber);
    // 0.0 stands for an empty table; otherwise the stamp is that of the nearest entry, not
    // necessarily of the frame asked for.
    return v ? v->timestamp() : 0.0;
}

uint64_t QLNTimecodeSource::timeStampFrameNumberForTimeStamp(double seconds) const
{
    const double frames = std::round(seconds * framesPerSecond());
    // At 25 fps, 10.01 s is 250.25 frames and gives 250. Negative times are clamped to 0 before
    // the unsigned conversion.
    return frames <= 0 ? 0 : uint64_t(frames);
}

size_t QLNTimecodeSource::frameNumberTableCount() const
{
    std::lock_guard g(m_lock);
    foldPendingEntries();
    return m_tableCount;
}

size_t QLNTimecodeSource::frameNumberTableSlotCount() const
{
    std::lock_guard g(m_lock);
    foldPendingEntries();
    return m_tableSlots;
}

std::optional<QLNTimeValue> QLNTimecodeSource::timecodeWithFramesPerSecond(double, bool, double absoluteTime,
                                                                           double)
{
    // The requested rate, flag and media time are ignored: the base answers from its history. The
    // call is virtual, so QLNInputTimecodeSource applies its tolerance here.
    return timecodeForTimeStamp(absoluteTime);
}

std::optional<QLNTimeValue>
QLNTimecodeSource::timecodeAtMachAbsoluteTime(uint64_t hostTime, double cfAbsoluteTime, double fps, bool df)
{
    if (recordsMachAbsoluteTime())
        return timecodeForMachAbsoluteTime(hostTime);
    // The host time is taken as nanoseconds: 2500000000 becomes 2.5 s.
    return timecodeWithFramesPerSecond(fps, df, cfAbsoluteTime, double(hostTime) / 1e9);
}

double QLNTimecodeSource::currentAbsoluteTime()
{
    constexpr double kReferenceDateOffset = 978307200.0; // 2001-01-01 in Unix seconds
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Removing the offset from the whole seconds first keeps the number small, leaving more of the
    // double's precision for the fraction.
    return double(ts.tv_sec) - kReferenceDateOffset + double(ts.tv_nsec) * 1e-9;
}

double QLNTimecodeSource::currentHostTime()
{
    timespec ts{};
    // The monotonic clock does not jump when the wall clock is set, so these seconds suit
    // intervals but cannot be compared with currentAbsoluteTime.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
