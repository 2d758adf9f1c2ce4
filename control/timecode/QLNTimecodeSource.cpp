#include "control/timecode/QLNTimecodeSource.h"

#include "core/log/QLNLogController.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace
{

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

bool sameValue(const QLNTimeValue& a, const QLNTimeValue& b)
{
    return a == b && a.timestamp() == b.timestamp() && a.hostTime() == b.hostTime();
}

} // namespace

QLNTimecodeSource::QLNTimecodeSource() = default;

QLNTimecodeSource::QLNTimecodeSource(const QVariantMap& settings)
{
    applySettingsFromDictionary(settings);
}

QLNTimecodeSource::~QLNTimecodeSource() = default;

int32_t QLNTimecodeSource::typeFromDictionary(const QVariantMap& settings)
{
    int32_t type = Undefined;
    const QVariant name = settings.value(TimecodeSourceIdentifier);
    if (name.typeId() == QMetaType::QString)
        type = timecodeSourceTypeFromString(name.toString());
    if (type == Undefined) {
        const QVariant number = settings.value(TimecodeSettingsGlobalTimecodeSourceTypeKey);
        bool ok = false;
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
        builder = installedBuilder();
    }
    if (builder)
        return builder(type, settings);
    // No class is registered under the counter's or the Tapewell's name.
    if (type == Counter || type == Tapewell)
        return nullptr;
    return std::make_shared<QLNTimecodeSource>(settings);
}

QLNTimecodeSource::Builder QLNTimecodeSource::setBuilder(Builder builder)
{
    std::lock_guard g(builderLock());
    std::swap(installedBuilder(), builder);
    return builder;
}

int32_t QLNTimecodeSource::timecodeSourceTypeFromString(const QString& name)
{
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

void QLNTimecodeSource::setFramesPerSecond(double framesPerSecond)
{
    bool rateChanged = false;
    {
        std::lock_guard g(m_lock);
        rateChanged = m_fps != framesPerSecond;
        m_fps = framesPerSecond;
    }
    if (rateChanged)
        emit framesPerSecondChanged();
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

void QLNTimecodeSource::stop()
{
    std::lock_guard g(m_lock);
    m_timecodes.clear();
    m_current.reset();
}

void QLNTimecodeSource::addSMPTEValue(const std::optional<QLNTimeValue>& incoming)
{
    if (!incoming)
        return;
    QLNTimeValue value = *incoming;
    if (m_offsetInFrames != 0)
        value = QLNTimeValue(int32_t(uint32_t(incoming->frameNumber()) + uint32_t(m_offsetInFrames)),
                             incoming->framesPerSecond(), incoming->isDropFrame(), incoming->timestamp(),
                             incoming->hostTime());
    std::lock_guard g(m_lock);
    if (m_timecodes.size() >= kHistoryLength)
        m_timecodes.pop_front();
    m_timecodes.push_back(value);
    if (m_keepTrack)
        storeInTable(incoming->frameNumber(), value);
    setCurrentTimeCodeValue(value);
}

void QLNTimecodeSource::storeInTable(int64_t index, const QLNTimeValue& value)
{
    Entry e;
    e.timestamp = value.timestamp();
    e.hostTime = value.hostTime();
    e.frameNumber = value.frameNumber();
    e.signedRate = float(value.isDropFrame() ? -value.framesPerSecond() : value.framesPerSecond());
    const auto store = [&](std::vector<Entry>& run, int64_t base) {
        Entry& slot = run[size_t(index - base)];
        if (slot.signedRate == 0)
            ++m_tableCount;
        slot = e;
    };

    auto next = m_runs.upper_bound(index);
    auto previous = next == m_runs.begin() ? m_runs.end() : std::prev(next);
    if (previous != m_runs.end()) {
        std::vector<Entry>& run = previous->second;
        const int64_t end = previous->first + int64_t(run.size());
        if (index < end)
            return store(run, previous->first);
        if (index - end <= kMaximumRunGap) {
            m_tableSlots += size_t(index - end + 1);
            run.resize(size_t(index - previous->first + 1));
            store(run, previous->first);
            // Close enough to the next run now: one run.
            if (next != m_runs.end() && next->first - (index + 1) <= kMaximumRunGap) {
                m_tableSlots += size_t(next->first - (index + 1));
                run.resize(size_t(next->first - previous->first));
                run.insert(run.end(), next->second.begin(), next->second.end());
                m_runs.erase(next);
            }
            return;
        }
    }
    if (next != m_runs.end() && next->first - index <= kMaximumRunGap) {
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
    store(run, index);
    m_runs.emplace(index, std::move(run));
}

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
    return QList<QLNTimeValue>(m_timecodes.begin(), m_timecodes.end());
}

std::optional<QLNTimeValue> QLNTimecodeSource::timecodeForTimeStamp(double seconds) const
{
    std::lock_guard g(m_lock);
    if (m_timecodes.empty())
        return std::nullopt;
    for (auto it = m_timecodes.rbegin(); it != m_timecodes.rend(); ++it)
        if (it->timestamp() <= seconds)
            return *it;
    return m_timecodes.front();
}

std::optional<QLNTimeValue> QLNTimecodeSource::timecodeForMachAbsoluteTime(uint64_t hostTime) const
{
    std::lock_guard g(m_lock);
    for (auto it = m_timecodes.rbegin(); it != m_timecodes.rend(); ++it)
        if (it->hostTime() <= hostTime)
            return *it;
    QString history;
    for (const QLNTimeValue& v : m_timecodes)
        history += QStringLiteral("Timecode: %1 FrameNumber:%2 Time:%3\n")
                       .arg(v.string())
                       .arg(v.frameNumber())
                       .arg(v.hostTime());
    QLNLogController::sharedLogController().logMessage(
        QStringLiteral("Error: Timecode not found for absolute time %1\nHistory:\n%2")
            .arg(hostTime)
            .arg(history),
        3, false);
    if (m_timecodes.empty())
        return std::nullopt;
    return m_timecodes.front();
}

std::optional<QLNTimeValue> QLNTimecodeSource::timecodeForTimecodeFrameNumber(uint32_t frameNumber) const
{
    std::lock_guard g(m_lock);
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
    return v ? v->timestamp() : 0.0;
}

uint64_t QLNTimecodeSource::timeStampFrameNumberForTimeStamp(double seconds) const
{
    const double frames = std::round(seconds * framesPerSecond());
    return frames <= 0 ? 0 : uint64_t(frames);
}

size_t QLNTimecodeSource::frameNumberTableCount() const
{
    std::lock_guard g(m_lock);
    return m_tableCount;
}

size_t QLNTimecodeSource::frameNumberTableSlotCount() const
{
    std::lock_guard g(m_lock);
    return m_tableSlots;
}

std::optional<QLNTimeValue> QLNTimecodeSource::timecodeWithFramesPerSecond(double, bool, double absoluteTime,
                                                                           double)
{
    return timecodeForTimeStamp(absoluteTime);
}

std::optional<QLNTimeValue>
QLNTimecodeSource::timecodeAtMachAbsoluteTime(uint64_t hostTime, double cfAbsoluteTime, double fps, bool df)
{
    if (recordsMachAbsoluteTime())
        return timecodeForMachAbsoluteTime(hostTime);
    return timecodeWithFramesPerSecond(fps, df, cfAbsoluteTime, double(hostTime) / 1e9);
}
