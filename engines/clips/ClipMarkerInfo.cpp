/*
 * Adds undo, signals, locking and stored forms to the global ::ClipMarkerInfo, which holds the
 * points, duration and marker flag. A point change runs through the two-argument setters: they
 * register the undo step, store timestamp and timecode, keep in before out, and recompute the
 * duration. Writes to the fields that fields() copies happen under m_fieldsLock, advance one
 * process-wide revision and emit signals after the lock is released. Dictionaries carry entries to
 * and from property lists, while the JSON and REST forms are only written. An attached export
 * session drives the export state through its status signal.
 */
#include "engines/clips/ClipMarkerInfo.h"

#include <atomic>
#include <cmath>

#include "core/identifiers/GenerateUniqueID.h"
#include "engines/clips/ClipMarkerCategory.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/VariantNumbers.h"
#include "session/model/QLNEngineController.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

namespace
{

// Shared by all entries. It starts at 1, so a reader that begins with 0 as "nothing seen yet"
// finds a difference at once.
std::atomic<quint64> g_revision{1};

// A missing key and a value of the wrong type both give nullopt. Code that must tell them apart
// asks contains() first, as clipDictionaryProblem() does.
std::optional<double> clipNumber(const QVariantMap& d, const QString& key)
{
    const QVariant v = d.value(key);
    if (!isNumberVariant(v, VariantBooleans::AreNotNumbers, VariantCharacters::AreNotNumbers))
        return std::nullopt;
    return v.toDouble();
}

std::optional<uint32_t> clipTimecodeWord(const QVariantMap& d, const QString& key)
{
    const QVariant v = d.value(key);
    if (!isNumberVariant(v, VariantBooleans::AreNotNumbers, VariantCharacters::AreNotNumbers))
        return std::nullopt;
    bool ok = false;
    const qulonglong word = v.toULongLong(&ok);
    // Refuses instead of cutting off the upper bits: 4294967296 would otherwise turn into timecode
    // word 0.
    if (!ok || word > 0xFFFFFFFFull)
        return std::nullopt;
    return uint32_t(word);
}

// Flags come back as booleans, or as integers from some writers.
std::optional<bool> clipFlag(const QVariantMap& d, const QString& key)
{
    const QVariant v = d.value(key);
    // Has to be tested first, because the number test below is told not to count booleans.
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (isNumberVariant(v, VariantBooleans::AreNotNumbers, VariantCharacters::AreNotNumbers))
        return v.toDouble() != 0;
    return std::nullopt;
}

// Accepts only real text; a number is not turned into a string.
std::optional<QString> clipString(const QVariantMap& d, const QString& key)
{
    const QVariant v = d.value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

// Why a dictionary of the clipboard form does not describe an entry; empty when it does.
QString clipDictionaryProblem(const QVariantMap& d)
{
    // Required keys come first, then the types of the keys that are present, and the first problem
    // found is returned. The text is a phrase meant to follow "Element 3 of the clips data", so it
    // starts with a verb.
    for (const QString& key : {ClipMarkerNameKey, ClipMarkerUniqueIDKey, ClipMarkerInPointKey,
                               ClipMarkerOutPointKey, ClipMarkerIsMarkerKey})
        if (!d.contains(key))
            return QStringLiteral("has no %1").arg(key);
    for (const QString& key : {ClipMarkerNameKey, ClipMarkerUniqueIDKey, ClipMarkerDefaultInputUniqueIDKey,
                               ClipMarkerCategoryNameKey})
        if (d.contains(key) && !clipString(d, key))
            return QStringLiteral("has a %1 that is no text").arg(key);
    for (const QString& key : {ClipMarkerInPointKey, ClipMarkerOutPointKey, ClipMarkerDurationKey})
        if (d.contains(key) && !clipNumber(d, key))
            return QStringLiteral("has a %1 that is no number").arg(key);
    for (const QString& key : {ClipMarkerInPointTCKey, ClipMarkerOutPointTCKey})
        if (d.contains(key) && !clipTimecodeWord(d, key))
            return QStringLiteral("has a %1 that is no 32-bit timecode").arg(key);
    for (const QString& key : {ClipMarkerIsMarkerKey, ClipMarkerExportedKey})
        if (d.contains(key) && !clipFlag(d, key))
            return QStringLiteral("has a %1 that is no flag").arg(key);
    return {};
}

} // namespace

quint64 clipsAndMarkersRevision()
{
    return g_revision.load();
}

void advanceClipsAndMarkersRevision()
{
    g_revision.fetch_add(1);
}

// Puts both points at -1 through the base class, past the setters of this class, so making an
// entry neither emits signals nor advances the revision.
ClipMarkerInfo::ClipMarkerInfo()
    : m_name(QStringLiteral("Clip")), m_uniqueID(GenerateUniqueID::generateUniqueID())
{
    ::ClipMarkerInfo::setInPoint(-1.0);
    ::ClipMarkerInfo::setOutPoint(-1.0);
}

// Runs the default constructor first, so an entry without an ID in its dictionary still has the
// generated one.
ClipMarkerInfo::ClipMarkerInfo(const QVariantMap& dictionary) : ClipMarkerInfo()
{
    loadFromDict(dictionary);
}

// Detaches from the export session while the members are still alive. If a session was set, this
// emits the two export signals during destruction.
ClipMarkerInfo::~ClipMarkerInfo()
{
    setMovieExportSession(nullptr);
}

ClipMarkersDocument* ClipMarkerInfo::document() const
{
    return m_document;
}

// A null document also switches undo off, since undoManager() then returns null and the setters
// skip registration.
void ClipMarkerInfo::setDocument(ClipMarkersDocument* document)
{
    m_document = document;
}

::UndoManager* ClipMarkerInfo::undoManager() const
{
    return m_document ? m_document->undoManager() : nullptr;
}

QLNTimecodeSource* ClipMarkerInfo::timecodeSource() const
{
    return m_session ? &m_session->engineController().timecodeSource() : nullptr;
}

// Length of one frame in seconds, for example 0.04 at 25 frames per second. The in point's
// timecode is preferred over the out point's when the session gives no rate.
double ClipMarkerInfo::oneFrame() const
{
    const QLNDisplayModeRef mode = m_session ? m_session->videoMode() : nullptr;
    double rate = mode ? mode->frameRate() : 0.0;
    // Without the session's mode, the points' own timecode tells the rate.
    if (rate <= 0)
        if (const auto tc = inPointSMPTETime() ? inPointSMPTETime() : outPointSMPTETime())
            rate = tc->framesPerSecond();
    // The lower limit of 1 avoids a division by zero; with no known rate a frame counts as one
    // second.
    return 1.0 / std::max(1.0, rate);
}

// Turns timecode seconds into a timecode value and the matching engine timestamp. Rate and
// drop-frame flag come from the session's source, else from a point already set, else they are 30
// and non-drop. Only a source can map a frame number to a timestamp, so without a session the
// timestamp is 0.
std::pair<QLNTimeValue, double> ClipMarkerInfo::pointFromTcSeconds(double seconds) const
{
    QLNTimecodeSource* source = timecodeSource();
    double fps = 30.0;
    bool drop = false;
    if (source) {
        fps = source->framesPerSecond();
        drop = source->dropFrame();
    } else if (const auto tc = inPointSMPTETime() ? inPointSMPTETime() : outPointSMPTETime()) {
        fps = tc->framesPerSecond();
        drop = tc->isDropFrame();
    }
    QLNTimeValue value = QLNTimeValue::fromSeconds(seconds, fps, drop);
    const double timeStamp =
        source ? source->timeStampForTimecodeFrameNumber(uint32_t(value.frameNumber())) : 0.0;
    value.setTimestamp(timeStamp);
    return {value, timeStamp};
}

// --- name ---

QString ClipMarkerInfo::name() const
{
    std::lock_guard g(m_nameLock);
    return m_name;
}

// The lock covers only the swap of the text. Registering undo and emitting happen after it is
// released, because a slot that calls name() needs the same lock.
void ClipMarkerInfo::setName(const QString& name)
{
    QString old;
    {
        std::lock_guard g(m_nameLock);
        if (name == m_name)
            return;
        old = m_name;
        m_name = name;
    }
    advanceClipsAndMarkersRevision();
    if (::UndoManager* undo = undoManager()) {
        // The weak pointer lets an undo step outlive its entry and then do nothing. Running the
        // step calls setName() again, which registers the reverse rename in turn.
        undo->registerUndo([self = QPointer<ClipMarkerInfo>(this), old] {
            if (self)
                self->setName(old);
        });
        undo->setActionName(QStringLiteral("Rename"));
    }
    emit nameChanged(old, name);
}

bool ClipMarkerInfo::validateName(QString& proposed, Error*) const
{
    // An empty proposal is replaced by the current name, so validation corrects the text and never
    // rejects it.
    if (proposed.isEmpty())
        proposed = name();
    return true;
}

// Has no test for an equal value and no signal: the revision advances on each call.
void ClipMarkerInfo::setUniqueID(const QString& id)
{
    std::lock_guard g(m_fieldsLock);
    m_uniqueID = id;
    advanceClipsAndMarkersRevision();
}

// Copies the fields under the lock that the setters write under, so a reader on another thread
// sees no half-written value. The name is not included, as it has its own lock.
ClipMarkerInfo::Fields ClipMarkerInfo::fields() const
{
    std::lock_guard g(m_fieldsLock);
    return Fields{m_uniqueID, m_defaultInputUniqueID, m_hasBeenExported,  isMarker(), inPoint(), outPoint(),
                  duration(), inPointSMPTETime(),     outPointSMPTETime()};
}

// --- points ---

void ClipMarkerInfo::setInPoint(double timeStamp)
{
    // An unchanged timestamp emits nothing and leaves the revision alone.
    if (inPoint() == timeStamp)
        return;
    {
        std::lock_guard g(m_fieldsLock);
        ::ClipMarkerInfo::setInPoint(timeStamp);
    }
    // Done after the inner block has released the lock, so a slot may call fields().
    advanceClipsAndMarkersRevision();
    emit inPointChanged();
}

void ClipMarkerInfo::setOutPoint(double timeStamp)
{
    if (outPoint() == timeStamp)
        return;
    {
        std::lock_guard g(m_fieldsLock);
        ::ClipMarkerInfo::setOutPoint(timeStamp);
    }
    advanceClipsAndMarkersRevision();
    emit outPointChanged();
}

// Unlike the timestamp setter this has no test for equality, so each call emits both signals.
void ClipMarkerInfo::setInPointSMPTETime(const std::optional<QLNTimeValue>& value)
{
    {
        std::lock_guard g(m_fieldsLock);
        ::ClipMarkerInfo::setInPointSMPTETime(value);
    }
    advanceClipsAndMarkersRevision();
    emit inPointSMPTETimeChanged();
    emit inOutValueChanged();
}

void ClipMarkerInfo::setOutPointSMPTETime(const std::optional<QLNTimeValue>& value)
{
    {
        std::lock_guard g(m_fieldsLock);
        ::ClipMarkerInfo::setOutPointSMPTETime(value);
    }
    advanceClipsAndMarkersRevision();
    emit outPointSMPTETimeChanged();
    emit inOutValueChanged();
}

// The full edit of an in point, and the one that can be undone. The old timestamp and timecode are
// captured before anything is stored; registering later would save the new values.
void ClipMarkerInfo::setInPoint(double timeStamp, const std::optional<QLNTimeValue>& value)
{
    if (::UndoManager* undo = undoManager()) {
        undo->registerUndo([self = QPointer<ClipMarkerInfo>(this), t = inPoint(), v = inPointSMPTETime()] {
            if (self)
                self->setInPoint(t, v);
        });
        undo->setActionName(QStringLiteral("Update In Point"));
    }
    setInPoint(timeStamp);
    setInPointSMPTETime(value);
    // A marker is a single moment, so its out timestamp follows the in point. The method stops
    // here and leaves the duration as it is.
    if (isMarker()) {
        setOutPoint(inPoint());
        return;
    }
    // An in point moved past the out point pushes the out point to one frame behind it: at 25
    // frames per second, in at 10 s puts out at 10.04 s. The flag stops the nested setOutPoint()
    // from moving the in point in reply, which could go back and forth without end.
    if (hasOutPoint() && inPoint() > outPoint() && !m_adjustingPoints) {
        m_adjustingPoints = true;
        setOutPointTcInSeconds(inPointTcInSeconds() + oneFrame());
        m_adjustingPoints = false;
    }
    // Plain difference of timestamps, so 10.0 to 12.0 stores 2.0. False is passed because the
    // points are already settled and must not be derived from the duration again.
    if (hasInPoint() && hasOutPoint())
        setDuration(outPoint() - inPoint(), false);
}

// Mirror of the in-point edit: the undo state is taken first, and a marker's in timestamp follows
// its out point.
void ClipMarkerInfo::setOutPoint(double timeStamp, const std::optional<QLNTimeValue>& value)
{
    if (::UndoManager* undo = undoManager()) {
        undo->registerUndo([self = QPointer<ClipMarkerInfo>(this), t = outPoint(), v = outPointSMPTETime()] {
            if (self)
                self->setOutPoint(t, v);
        });
        undo->setActionName(QStringLiteral("Update Out Point"));
    }
    setOutPoint(timeStamp);
    setOutPointSMPTETime(value);
    if (isMarker()) {
        setInPoint(outPoint());
        return;
    }
    // Here the in point gives way and lands one frame before the new out point. The same flag
    // keeps the nested setInPoint() from pushing the out point back.
    if (hasInPoint() && inPoint() > outPoint() && !m_adjustingPoints) {
        m_adjustingPoints = true;
        setInPointTcInSeconds(outPointTcInSeconds() - oneFrame());
        m_adjustingPoints = false;
    }
    if (hasInPoint() && hasOutPoint())
        setDuration(outPoint() - inPoint(), false);
}

// Gives 0 without a timecode, which cannot be told from a timecode of zero; test
// inPointSMPTETime() where that matters.
double ClipMarkerInfo::inPointTcInSeconds() const
{
    const auto tc = inPointSMPTETime();
    return tc ? tc->seconds() : 0.0;
}

double ClipMarkerInfo::outPointTcInSeconds() const
{
    const auto tc = outPointSMPTETime();
    return tc ? tc->seconds() : 0.0;
}

void ClipMarkerInfo::setInPointTcInSeconds(double seconds)
{
    const auto [value, timeStamp] = pointFromTcSeconds(seconds);
    // An in point older than what the engines still hold marks the entry as out of date. Setting
    // the out point, or the in point by timestamp, does not touch this flag.
    if (m_session)
        setIsOutDated(timeStamp < m_session->oldestEnginesTimestamp());
    setInPoint(timeStamp, value);
}

void ClipMarkerInfo::setOutPointTcInSeconds(double seconds)
{
    const auto [value, timeStamp] = pointFromTcSeconds(seconds);
    setOutPoint(timeStamp, value);
}

// Clearing one of these two values is ignored, so the point keeps what it had.
void ClipMarkerInfo::setNilValueForKey(const QString& key)
{
    if (key == QLatin1String("inPointTcInSeconds") || key == QLatin1String("outPointTcInSeconds"))
        return;
    // The platform's default for other keys: no value to set.
}

// --- duration ---

void ClipMarkerInfo::setDuration(double seconds, bool updateInOrOutpointBasedOnDuration)
{
    // With the flag set, a clip that has only one end gets the other from the duration: in at 10 s
    // and 5 s of length put out at 15 s. An end that already has a timecode is not moved, and
    // markers are left alone.
    if (updateInOrOutpointBasedOnDuration && !isMarker()) {
        if (hasInPoint() && !outPointSMPTETime())
            setOutPointTcInSeconds(inPointTcInSeconds() + seconds);
        if (hasOutPoint() && !inPointSMPTETime())
            setInPointTcInSeconds(outPointTcInSeconds() - seconds);
    }
    // Read only now, because the calls above may have stored a duration worked out from
    // timestamps; the requested one has to replace it.
    const double stored = duration();
    // NaN equals nothing, not even itself, so a NaN on either side goes on to be stored and
    // signalled.
    if (stored == seconds && !std::isnan(stored) && !std::isnan(seconds))
        return;
    {
        std::lock_guard g(m_fieldsLock);
        ::ClipMarkerInfo::setDuration(seconds);
    }
    advanceClipsAndMarkersRevision();
    emit durationChanged();
}

// --- plain fields ---

void ClipMarkerInfo::setIsMarker(bool marker)
{
    if (isMarker() == marker)
        return;
    {
        std::lock_guard g(m_fieldsLock);
        ::ClipMarkerInfo::setIsMarker(marker);
    }
    advanceClipsAndMarkersRevision();
    emit isMarkerChanged();
    // Both export properties depend on the marker flag, so their observers have to be told as
    // well.
    emit isExportableChanged();
    emit exportInProgressOrPendingChanged();
}

// Neither fields() nor the dictionary forms contain this flag, so it takes no lock and does not
// advance the revision.
void ClipMarkerInfo::setIsOutDated(bool outDated)
{
    if (m_isOutDated == outDated)
        return;
    m_isOutDated = outDated;
    emit isOutDatedChanged();
}

void ClipMarkerInfo::setHasBeenExported(bool exported)
{
    if (m_hasBeenExported == exported)
        return;
    {
        std::lock_guard g(m_fieldsLock);
        m_hasBeenExported = exported;
    }
    advanceClipsAndMarkersRevision();
    emit hasBeenExportedChanged();
    emit isExportableChanged();
}

// Compares names, not pointers, so another category called "Debug" would count too.
bool ClipMarkerInfo::isDebug() const
{
    return m_category && m_category->name() == ClipMarkerCategoryDebugName;
}

// Stores the pointer without owning it; the category has to outlive the entry, as those held by
// the manager do.
void ClipMarkerInfo::setCategory(const ClipMarkerCategory* category)
{
    if (m_category == category)
        return;
    m_category = category;
    emit categoryChanged();
}

void ClipMarkerInfo::setCategoryNamed(const QString& name)
{
    // An unknown name gives null and so clears the category.
    setCategory(ClipMarkerCategory::categoryNamed(name));
}

void ClipMarkerInfo::setDefaultInputUniqueID(const QString& id)
{
    if (m_defaultInputUniqueID == id)
        return;
    {
        std::lock_guard g(m_fieldsLock);
        m_defaultInputUniqueID = id;
    }
    advanceClipsAndMarkersRevision();
    emit defaultInputUniqueIDChanged();
}

// --- export ---

void ClipMarkerInfo::setMovieExportSession(std::shared_ptr<MovieExportSession> session)
{
    if (session == movieExportSession())
        return;
    // Must come before the new session is stored: a late status change of the old one could
    // otherwise mark this entry as exported.
    QObject::disconnect(m_exportConnection);
    ::ClipMarkerInfo::setMovieExportSession(session);
    if (session)
        m_exportConnection = connect(session.get(), &MovieExportSession::statusChanged, this,
                                     &ClipMarkerInfo::exportStatusChanged, Qt::DirectConnection);
    emit exportInProgressOrPendingChanged();
    emit isExportableChanged();
}

void ClipMarkerInfo::exportStatusChanged(int, int newStatus)
{
    // The exported flag is set before the signals below, so observers that ask isExportable() get
    // the new answer. The change count tells the document that it has something to save.
    if (newStatus == MovieExportSession::Done) {
        setHasBeenExported(true);
        if (m_document)
            m_document->updateChangeCount(Document::ChangeDone);
    }
    emit exportInProgressOrPendingChanged();
    emit isExportableChanged();
}

// Done still counts as exportable because the exported flag can be reset; a clip with a finished
// session may then be exported again.
bool ClipMarkerInfo::isExportable() const
{
    if (isMarker() || m_hasBeenExported)
        return false;
    const auto session = movieExportSession();
    return !session || session->status() == MovieExportSession::Cancelled ||
           session->status() == MovieExportSession::Done;
}

bool ClipMarkerInfo::exportInProgressOrPending() const
{
    const auto session = movieExportSession();
    // Relies on the order of the status enum: values below Cancelled count as waiting or running,
    // so a new status has to be placed with this in mind.
    return !isMarker() && session && session->status() < MovieExportSession::Cancelled;
}

QList<QUrl> ClipMarkerInfo::exportedFileURLs() const
{
    const auto session = movieExportSession();
    return session ? session->exportedFileURLs() : QList<QUrl>();
}

void ClipMarkerInfo::clearWarnings()
{
    // The local shared pointer keeps the session alive during the call even if the entry lets go
    // of it meanwhile.
    if (const auto session = movieExportSession())
        session->removeWarnings();
}

QImage ClipMarkerInfo::badgeImage() const
{
    if (m_category && !m_category->icon().isNull())
        return m_category->icon();
    return ClipMarkerCategory::applicationImageNamed(isMarker() ? QStringLiteral("Marker")
                                                                : QStringLiteral("Clip"));
}

// --- dictionary forms ---

QVariantMap ClipMarkerInfo::dictionaryRepresentation() const
{
    // A missing timecode is written as word 0, the same word loadFromDict() uses when the key is
    // absent.
    const auto inTC = inPointSMPTETime();
    const auto outTC = outPointSMPTETime();
    QVariantMap d{
        {ClipMarkerNameKey, name()},
        {ClipMarkerInPointKey, inPoint()},
        {ClipMarkerInPointTCKey, uint(inTC ? inTC->dataValue() : 0)},
        {ClipMarkerOutPointKey, outPoint()},
        {ClipMarkerOutPointTCKey, uint(outTC ? outTC->dataValue() : 0)},
        {ClipMarkerDurationKey, duration()},
        {ClipMarkerIsMarkerKey, isMarker()},
        {ClipMarkerUniqueIDKey, m_uniqueID},
        {ClipMarkerExportedKey, m_hasBeenExported},
    };
    // Input and category are written only when present. On reading, a missing category is replaced
    // according to the marker flag.
    if (hasDefaultInput())
        d.insert(ClipMarkerDefaultInputUniqueIDKey, m_defaultInputUniqueID);
    if (m_category && !m_category->name().isEmpty())
        d.insert(ClipMarkerCategoryNameKey, m_category->name());
    return d;
}

// Lenient: a missing or mistyped point becomes 0, other such values keep what the entry has. The
// order of the steps matters, as each setter may change what earlier ones stored.
void ClipMarkerInfo::loadFromDict(const QVariantMap& d)
{
    if (const auto name = clipString(d, ClipMarkerNameKey))
        setName(*name);
    if (const auto id = clipString(d, ClipMarkerUniqueIDKey))
        setUniqueID(*id);
    // The points go in before the marker flag; on an entry already flagged as a marker, setting
    // one would overwrite the other's timestamp.
    setInPoint(clipNumber(d, ClipMarkerInPointKey).value_or(0.0),
               QLNTimeValue::fromDataValue(clipTimecodeWord(d, ClipMarkerInPointTCKey).value_or(0)));
    setOutPoint(clipNumber(d, ClipMarkerOutPointKey).value_or(0.0),
                QLNTimeValue::fromDataValue(clipTimecodeWord(d, ClipMarkerOutPointTCKey).value_or(0)));
    // After the points, which compute a duration of their own: with in 10, out 12 and a stored
    // 2.5, the entry keeps 2.5.
    if (const auto duration = clipNumber(d, ClipMarkerDurationKey))
        setDuration(*duration, false);
    if (const auto marker = clipFlag(d, ClipMarkerIsMarkerKey))
        setIsMarker(*marker);
    // Needs the marker flag loaded above to pick the default category.
    const auto category = clipString(d, ClipMarkerCategoryNameKey);
    setCategoryNamed(category ? *category
                              : (isMarker() ? ClipMarkerCategoryMarkerName : ClipMarkerCategoryClipName));
    if (const auto exported = clipFlag(d, ClipMarkerExportedKey))
        setHasBeenExported(*exported);
    if (const auto input = clipString(d, ClipMarkerDefaultInputUniqueIDKey))
        setDefaultInputUniqueID(*input);
}

QByteArray ClipMarkerInfo::archivedData() const
{
    return PropertyList::toXml(dictionaryRepresentation());
}

// Checks only that the root is a dictionary. Missing entries in it fall back as in loadFromDict(),
// whereas the array form below refuses such an element.
std::shared_ptr<ClipMarkerInfo> ClipMarkerInfo::fromArchivedData(const QByteArray& data, Error* error)
{
    Error parseError;
    const QVariant root = PropertyList::fromData(data, &parseError);
    if (!root.isValid()) {
        setError(error, parseError);
        return nullptr;
    }
    if (root.typeId() != QMetaType::QVariantMap) {
        setError(error, Error::make(PropertyListErrorDomain, PropertyList::ReadCorrupt,
                                    QStringLiteral("The clip data is not a dictionary.")));
        return nullptr;
    }
    return std::make_shared<ClipMarkerInfo>(root.toMap());
}

QByteArray ClipMarkerInfo::archivedArrayData(const QList<std::shared_ptr<ClipMarkerInfo>>& entries)
{
    // Null entries are skipped, so the list written can be shorter than the one passed in.
    QVariantList array;
    for (const std::shared_ptr<ClipMarkerInfo>& e : entries)
        if (e)
            array.append(e->dictionaryRepresentation());
    return PropertyList::toXml(array);
}

QList<std::shared_ptr<ClipMarkerInfo>> ClipMarkerInfo::fromArchivedArrayData(const QByteArray& data,
                                                                             Error* error)
{
    Error parseError;
    const QVariant root = PropertyList::fromData(data, &parseError);
    if (!root.isValid()) {
        setError(error, parseError);
        return {};
    }
    // Sets the error and returns the empty list in one step. A valid empty list gives the same
    // result without an error, so callers have to look at the error to tell them apart.
    const auto corrupt = [&](const QString& why) {
        setError(error, Error::make(PropertyListErrorDomain, PropertyList::ReadCorrupt, why));
        return QList<std::shared_ptr<ClipMarkerInfo>>();
    };
    if (root.typeId() != QMetaType::QVariantList)
        return corrupt(QStringLiteral("The clips data is not a list."));
    const QVariantList array = root.toList();
    // Checks all elements before creating the first entry, so one bad element refuses the whole
    // data instead of giving a partial list. Elements count from 0: the second one is reported as
    // element 1.
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (array[i].typeId() != QMetaType::QVariantMap)
            return corrupt(QStringLiteral("Element %1 of the clips data is not a dictionary.").arg(i));
        const QString problem = clipDictionaryProblem(array[i].toMap());
        if (!problem.isEmpty())
            return corrupt(QStringLiteral("Element %1 of the clips data %2.").arg(i).arg(problem));
    }
    QList<std::shared_ptr<ClipMarkerInfo>> entries;
    for (const QVariant& element : array)
        entries.append(std::make_shared<ClipMarkerInfo>(element.toMap()));
    return entries;
}

// The copy keeps the new ID from its constructor and starts as not exported, without document or
// session. Duration and marker flag follow the points, because setting points recomputes the one
// and behaves differently with the other.
std::shared_ptr<ClipMarkerInfo> ClipMarkerInfo::copy() const
{
    auto c = std::make_shared<ClipMarkerInfo>();
    c->setName(name());
    c->setInPoint(inPoint(), inPointSMPTETime());
    c->setOutPoint(outPoint(), outPointSMPTETime());
    c->setDuration(duration(), false);
    c->setIsMarker(isMarker());
    c->setCategory(m_category);
    c->setDefaultInputUniqueID(m_defaultInputUniqueID);
    return c;
}

QVariantMap ClipMarkerInfo::JSONDescription() const
{
    // Works on one snapshot, so the values belong together even if another thread edits the entry.
    // A marker leaves out duration and out point.
    const Fields f = fields();
    QVariantMap d{
        {ClipMarkerNameKey, name()},
        {ClipMarkerIsMarkerKey, f.isMarker},
        {ClipMarkerUniqueIDKey, f.uniqueID},
        {ClipMarkerInPointKey, f.inPoint},
        {ClipMarkerExportedKey, f.hasBeenExported},
    };
    if (f.inTC)
        d.insert(ClipMarkerInPointStringKey, f.inTC->string());
    if (!f.isMarker) {
        d.insert(ClipMarkerDurationKey, f.duration);
        d.insert(ClipMarkerOutPointKey, f.outPoint);
        if (f.outTC)
            d.insert(ClipMarkerOutPointStringKey, f.outTC->string());
    }
    return d;
}

QVariantMap ClipMarkerInfo::RESTDictionaryRespresentation() const
{
    // One copy of the fields: a PUT on the main thread may move the points while this runs.
    const Fields f = fields();
    QVariantMap d;
    const QString n = name();
    // Tests for null, not for empty: an empty name is still written.
    if (!n.isNull())
        d.insert(QStringLiteral("name"), n);
    if (!f.uniqueID.isNull())
        d.insert(QStringLiteral("unique_id"), f.uniqueID);
    // This key is always present. A null ID is replaced by a string that is empty but not null, so
    // the value stays text.
    d.insert(QStringLiteral("input_unique_id"),
             f.defaultInputUniqueID.isNull() ? QString("") : f.defaultInputUniqueID);
    d.insert(QStringLiteral("exported"), f.hasBeenExported);
    const std::optional<QLNTimeValue>& inTC = f.inTC;
    const std::optional<QLNTimeValue>& outTC = f.outTC;
    // A marker reports one time, and only if it has a timecode; clip keys are not written for it.
    if (f.isMarker) {
        if (inTC) {
            d.insert(QStringLiteral("time"), inTC->seconds());
            d.insert(QStringLiteral("time_tc"), inTC->string());
        }
        return d;
    }
    // The length takes frame rate and drop-frame flag from the out point, so without an out
    // timecode no duration is reported.
    if (outTC) {
        const QLNTimeValue length =
            QLNTimeValue::fromSeconds(f.duration, outTC->framesPerSecond(), outTC->isDropFrame());
        if (length.isValid()) {
            d.insert(QStringLiteral("duration"), length.seconds());
            d.insert(QStringLiteral("duration_tc"), length.string());
        }
    }
    if (inTC) {
        // Seconds here come from the timecode, while JSONDescription() reports the engine
        // timestamps.
        d.insert(QStringLiteral("in_point"), inTC->seconds());
        d.insert(QStringLiteral("in_point_tc"), inTC->string());
    }
    if (outTC) {
        d.insert(QStringLiteral("out_point"), outTC->seconds());
        d.insert(QStringLiteral("out_point_tc"), outTC->string());
    }
    return d;
}

// Looks values up by property name. "category.name" is matched as one literal key, not followed as
// a path. An unknown key gives an invalid variant, while a missing category gives a null string.
QVariant ClipMarkerInfo::valueForKey(const QString& key) const
{
    if (key == QLatin1String("name"))
        return name();
    if (key == QLatin1String("uniqueID"))
        return m_uniqueID;
    if (key == QLatin1String("inPoint"))
        return inPoint();
    if (key == QLatin1String("outPoint"))
        return outPoint();
    if (key == QLatin1String("duration"))
        return duration();
    if (key == QLatin1String("isMarker"))
        return isMarker();
    if (key == QLatin1String("inPointTcInSeconds"))
        return inPointTcInSeconds();
    if (key == QLatin1String("outPointTcInSeconds"))
        return outPointTcInSeconds();
    if (key == QLatin1String("hasBeenExported"))
        return m_hasBeenExported;
    if (key == QLatin1String("isOutDated"))
        return m_isOutDated;
    if (key == QLatin1String("defaultInputUniqueID"))
        return m_defaultInputUniqueID;
    if (key == QLatin1String("category.name"))
        return m_category ? m_category->name() : QString();
    return {};
}

} // namespace engines
