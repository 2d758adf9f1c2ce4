/*
 * Turns a command name and a list of loosely typed values into a call on a command set object. A
 * static table pairs each name with a parameter kind and a handler, and a hash built from that
 * table finds the entry. The perform function checks name, parameters and target in that order,
 * and only then runs the handler, which converts the same values again without checking them. The
 * front window provider and the log sink are process-wide hooks behind one mutex; they are copied
 * under the lock and called after it is released.
 */
#include "app/commands/QLNOperatorCommandRegistry.h"

#include "app/commands/QLNOperatorCommandSet.h"
#include "core/log/QLNLogController.h"

#include <QHash>
#include <QMetaType>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

namespace
{

using Kind = QLNOperatorCommandRegistry::ParameterKind;
using Handler = std::function<void(QLNOperatorCommandSet&, const QVariantList&)>;

// One table row: the public description that callers may see, and the handler that stays private
// to this file. The kind and the handler must agree, since the handler dereferences conversions
// that only the check for that kind has proved to succeed.
struct Entry {
    QLNOperatorCommandRegistry::Command command;
    Handler run;
};

// Guards both hooks below. Every read or write of them takes this lock, and it must not be held
// while a hook runs, because std::mutex is not recursive.
std::mutex& hookMutex()
{
    static std::mutex m;
    return m;
}
std::function<QLNOperatorCommandSet*()>& frontProvider()
{
    static std::function<QLNOperatorCommandSet*()> provider;
    return provider;
}
std::function<void(const QString&, qint64)>& logSink()
{
    static std::function<void(const QString&, qint64)> sink;
    return sink;
}

void logRefusal(const QString& text)
{
    // The sink is copied under the lock and called outside it, so a sink that itself calls
    // setLogSink does not deadlock.
    std::function<void(const QString&, qint64)> sink;
    {
        std::lock_guard lk(hookMutex());
        sink = logSink();
    }
    if (sink)
        sink(text, 3);
    else
        QLNLogController::sharedLogController().logMessage(text, 3, false);
}

// Bool is left out on purpose of the callers: a boolean is handled separately by boolParameter,
// and doubleParameter refuses it rather than reading true as 1.
bool isNumberType(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// Empty means "not a boolean", which differs from a contained false. For example 1.0 and " YES "
// give true, 0 and "no" give false, while 2, 0.5 and "on" give no value.
std::optional<bool> boolParameter(const QVariant& v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (isNumberType(v)) {
        const double d = v.toDouble();
        if (d == 0 || d == 1)
            return d == 1;
        return std::nullopt;
    }
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        if (s == u"yes" || s == u"true" || s == u"1")
            return true;
        if (s == u"no" || s == u"false" || s == u"0")
            return false;
    }
    return std::nullopt;
}

std::optional<double> doubleParameter(const QVariant& v)
{
    double d = 0;
    if (isNumberType(v)) {
        d = v.toDouble();
    } else if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        d = v.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Text such as "nan" or "inf" parses successfully, so finiteness has to be tested apart from
    // the ok flag.
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

// Goes through double so that numbers and numeric texts share one path; a double holds each 32-bit
// integer exactly. "12" and 12.0 give 12, but 12.5 and 2147483648 give no value.
std::optional<qint32> int32Parameter(const QVariant& v)
{
    const auto d = doubleParameter(v);
    // The range test must come before the cast below, since converting an out-of-range double to
    // an integer is undefined behaviour.
    if (!d || *d != std::trunc(*d) || *d < std::numeric_limits<qint32>::min() ||
        *d > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(*d);
}

// Stricter than doubleParameter: items must be numeric variants, so a list holding "2" is refused
// as a whole. One bad item or an empty list gives no value, never a shortened list.
std::optional<QList<double>> ratesParameter(const QVariant& v)
{
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QList<double> rates;
    for (const QVariant& item : v.toList()) {
        if (!isNumberType(item))
            return std::nullopt;
        const double d = item.toDouble();
        if (!std::isfinite(d))
            return std::nullopt;
        rates << d;
    }
    if (rates.isEmpty())
        return std::nullopt;
    return rates;
}

// Whether the parameters fit the kind; the handlers below read them unchecked after this.
bool parametersFit(Kind kind, const QVariantList& p)
{
    switch (kind) {
    case Kind::None:
        return true;
    case Kind::Bool:
        return p.size() == 1 && boolParameter(p[0]).has_value();
    case Kind::Double:
        return p.size() == 1 && doubleParameter(p[0]).has_value();
    // The optionals are tested for presence, not for their content, so a step of 0 with shift
    // false still fits.
    case Kind::JogStep:
        return p.size() == 2 && int32Parameter(p[0]) && boolParameter(p[1]);
    case Kind::Shuttle:
        return p.size() == 2 && int32Parameter(p[0]) && ratesParameter(p[1]);
    // Only a real string counts as text; a number is refused rather than converted.
    case Kind::Text:
        return p.isEmpty() || (p.size() == 1 && p[0].typeId() == QMetaType::QString);
    }
    return false;
}

using Set = QLNOperatorCommandSet;

Entry none(const char* name, void (Set::*method)())
{
    return {{QString::fromLatin1(name), Kind::None},
            [method](Set& s, const QVariantList&) { (s.*method)(); }};
}
// Zero parameters are valid for this kind, so the handler must test for an empty list before
// reading the first item.
Entry withText(const char* name, void (Set::*method)(const QString&))
{
    return {{QString::fromLatin1(name), Kind::Text}, [method](Set& s, const QVariantList& p) {
                (s.*method)(p.isEmpty() ? QString() : p[0].toString());
            }};
}
Entry withBool(const char* name, void (Set::*method)(bool))
{
    return {{QString::fromLatin1(name), Kind::Bool},
            [method](Set& s, const QVariantList& p) { (s.*method)(*boolParameter(p[0])); }};
}

// Built on first use and constant afterwards. Pointers into this list are kept by entriesByName
// and handed out by commandNamed, so its elements must never move or change. The row order is the
// order that commands() reports.
const QList<Entry>& entries()
{
    static const QList<Entry> table{
        none("playlistPlayFirstSelectedClip", &Set::playlistPlayFirstSelectedClip),
        none("playlistTogglePlayPause", &Set::playlistTogglePlayPause),
        none("playlistPlayFirstClip", &Set::playlistPlayFirstClip),
        none("playlistSkipToPrevious", &Set::playlistSkipToPrevious),
        none("playlistSkipToNext", &Set::playlistSkipToNext),
        withBool("playlistSelectPreviousClipByPreservingCurrentSelection:",
                 &Set::playlistSelectPreviousClipByPreservingCurrentSelection),
        withBool("playlistSelectNextClipByPreservingCurrentSelection:",
                 &Set::playlistSelectNextClipByPreservingCurrentSelection),
        withBool("markInAtLiveTime:", &Set::markInAtLiveTime),
        withBool("markOutAtLiveTime:", &Set::markOutAtLiveTime),
        none("clearIn", &Set::clearIn),
        none("clearOut", &Set::clearOut),
        none("addMarker", &Set::addMarker),
        none("createPlayheadClipMarker", &Set::createPlayheadClipMarker),
        none("createLiveClipMarker", &Set::createLiveClipMarker),
        withBool("browserSelectPreviousByPreservingCurrentSelection:",
                 &Set::browserSelectPreviousByPreservingCurrentSelection),
        withBool("browserSelectNextByPreservingCurrentSelection:",
                 &Set::browserSelectNextByPreservingCurrentSelection),
        none("browserInsertSelectedClipsBeforeSelection", &Set::browserInsertSelectedClipsBeforeSelection),
        none("browserAppendSelectedClipsAtEnd", &Set::browserAppendSelectedClipsAtEnd),
        withBool("browserPlayFirstSelectedClipWithShiftKeyDown:",
                 &Set::browserPlayFirstSelectedClipWithShiftKeyDown),
        none("viewersTogglePlayPause", &Set::viewersTogglePlayPause),
        none("viewersPause", &Set::viewersPause),
        none("viewersForwardPlay", &Set::viewersForwardPlay),
        none("viewersReversePlay", &Set::viewersReversePlay),
        none("viewersGotoPreviousFrame", &Set::viewersGotoPreviousFrame),
        none("viewersGotoNextFrame", &Set::viewersGotoNextFrame),
        none("streamDeckAtLiveTime", &Set::streamDeckAtLiveTime),
        withText("mark:", &Set::mark),
        withText("switchSelectedOutputToInputAtIndex:", &Set::switchSelectedOutputToInputAtIndex),
        none("streamDeckShowPreviousPlaylist", &Set::streamDeckShowPreviousPlaylist),
        none("streamDeckShowNextPlaylist", &Set::streamDeckShowNextPlaylist),
        none("streamDeckCreateNewPlaylist", &Set::streamDeckCreateNewPlaylist),
        {{QStringLiteral("setPlaybackSpeed:"), Kind::Double},
         [](Set& s, const QVariantList& p) { s.setPlaybackSpeed(*doubleParameter(p[0])); }},
        none("playbackRateIncrement", &Set::playbackRateIncrement),
        none("playbackRateDecrement", &Set::playbackRateDecrement),
        none("gotoIn", &Set::gotoIn),
        none("gotoOut", &Set::gotoOut),
        none("gotoLive", &Set::gotoLive),
        none("gotoStart", &Set::gotoStart),
        none("showGotoTimecodeView", &Set::showGotoTimecodeView),
        none("focusInputs", &Set::focusInputs),
        none("focusOutputs", &Set::focusOutputs),
        none("focusViewers", &Set::focusViewers),
        none("focusBrowser", &Set::focusBrowser),
        none("focusPlaylist", &Set::focusPlaylist),
        none("focusToNext", &Set::focusToNext),
        none("focusToPrevious", &Set::focusToPrevious),
        {{QStringLiteral("jogWheelValueChangedBy:shiftKeyDown:"), Kind::JogStep},
         [](Set& s, const QVariantList& p) {
             // Both dereferences rely on parametersFit having accepted the JogStep kind with
             // exactly two values.
             s.jogWheelValueChangedBy(*int32Parameter(p[0]), *boolParameter(p[1]));
         }},
        {{QStringLiteral("shuttleValueChangedTo:usingControllerPlaybackRates:"), Kind::Shuttle},
         [](Set& s, const QVariantList& p) {
             s.shuttleValueChangedTo(*int32Parameter(p[0]), *ratesParameter(p[1]));
         }},
        withBool("setActionAtLiveTime:", &Set::setActionAtLiveTime),
    };
    return table;
}

// Names are expected to be unique: with a duplicate, the later row would win here while commands()
// would still list both.
const QHash<QString, const Entry*>& entriesByName()
{
    static const QHash<QString, const Entry*> byName = [] {
        QHash<QString, const Entry*> h;
        // Iterating by reference matters, because the address stored must be that of the table row
        // and not of a loop copy.
        for (const Entry& e : entries())
            h.insert(e.command.selectorName, &e);
        return h;
    }();
    return byName;
}

} // namespace

const QList<QLNOperatorCommandRegistry::Command>& QLNOperatorCommandRegistry::commands()
{
    static const QList<Command> list = [] {
        QList<Command> l;
        for (const Entry& e : entries())
            l << e.command;
        return l;
    }();
    return list;
}

// The match is exact, including case and colons: "mark:" is found, "mark" is not. The pointer
// refers to the static table, so callers do not own it.
const QLNOperatorCommandRegistry::Command*
QLNOperatorCommandRegistry::commandNamed(const QString& selectorName)
{
    const Entry* e = entriesByName().value(selectorName);
    return e ? &e->command : nullptr;
}

bool QLNOperatorCommandRegistry::perform(QLNOperatorCommandSet* target, const QString& selectorName,
                                         const QVariantList& parameters)
{
    const Entry* e = entriesByName().value(selectorName);
    if (!e) {
        // An unknown name can be any length, so only its first 200 characters reach the log. The
        // later messages need no cut because the name has by then matched a table row.
        logRefusal(
            QStringLiteral("Operator command \"%1\" is unknown: nothing done").arg(selectorName.left(200)));
        return false;
    }
    if (!parametersFit(e->command.kind, parameters)) {
        logRefusal(
            QStringLiteral("Operator command \"%1\" was given a parameter of the wrong kind: nothing done")
                .arg(selectorName));
        return false;
    }
    // Tested last, so a wrong name or parameter is reported as such even when there is no window.
    if (!target) {
        logRefusal(QStringLiteral("Operator command \"%1\" has no window to act on: nothing done")
                       .arg(selectorName));
        return false;
    }
    // Runs synchronously on the calling thread. The true returned below means the handler was
    // called, not that the command had an effect.
    e->run(*target, parameters);
    return true;
}

// Replaces the earlier provider; an empty function removes it, after which frontCommandSet answers
// null.
void QLNOperatorCommandRegistry::setFrontCommandSetProvider(std::function<QLNOperatorCommandSet*()> provider)
{
    std::lock_guard lk(hookMutex());
    frontProvider() = std::move(provider);
}

QLNOperatorCommandSet* QLNOperatorCommandRegistry::frontCommandSet()
{
    // Copied so that the provider runs without the lock and may itself use the hooks. It is asked
    // anew on each call, so the answer is not cached.
    std::function<QLNOperatorCommandSet*()> provider;
    {
        std::lock_guard lk(hookMutex());
        provider = frontProvider();
    }
    return provider ? provider() : nullptr;
}

// The provider is called before the name is looked up, even for an unknown command; a null answer
// is left to perform to refuse and log.
bool QLNOperatorCommandRegistry::performOnFrontWindow(const QString& selectorName,
                                                      const QVariantList& parameters)
{
    return perform(frontCommandSet(), selectorName, parameters);
}

void QLNOperatorCommandRegistry::setLogSink(std::function<void(const QString&, qint64)> sink)
{
    std::lock_guard lk(hookMutex());
    logSink() = std::move(sink);
}
