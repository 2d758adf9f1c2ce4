// Clips and markers, marking in and out, the playback rate and the play head's position.
#include "control/rest/QLNVantrelWebConnectionPrivate.h"
#include "control/timecode/QLNTimecodeSource.h"
#include "core/text/StringAdditions.h"
#include "engines/clips/ClipMarkerInfo.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "platform/foundation/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>
#include <cmath>
#include <mutex>

using namespace rest;

namespace
{

// User default read at the end of responseForGETSetPosition, where the value 1 sets the playback
// rate to 0 after a jump.
const QString kSeekToTimecodePlaybackBehaviour = QStringLiteral("SeekToTimecodePlaybackBehaviour");

// Gives null both without a session and when the session's document is of another type, so callers
// need a single check before using it.
engines::ClipMarkersDocument* documentOf(QLNVantrelSession* session)
{
    return session ? dynamic_cast<engines::ClipMarkersDocument*>(session->clipsAndMarkersDocument())
                   : nullptr;
}

// The entry by index or unique ID.
engines::ClipMarkerInfoRef entryFromComponent(engines::ClipMarkersDocument* doc, const QString& component)
{
    // A component that reads as an index is tried as nothing else: out of range gives null,
    // without a second look by unique ID. The index counts through clips and markers together,
    // which is why callers still have to check the kind of entry they get. The document must not
    // be null.
    if (const std::optional<qint64> index = QLNVantrelWebConnection::indexFromComponent(component)) {
        // The range check and the access work on one copy of the list, so a change in between
        // cannot invalidate the index.
        const QList<engines::ClipMarkerInfoRef> all = doc->clipsAndMarkers();
        return *index >= 0 && *index < all.size() ? all.at(*index) : nullptr;
    }
    return doc->clipOrMarkerWithUniqueID(QUrl::fromPercentEncoding(component.toUtf8()));
}

// An entry is looked up before the hop to the main thread and may have been removed by the time
// the block runs there. Setters are therefore guarded by this check inside the block. A null
// document counts as not listed.
bool stillListed(engines::ClipMarkersDocument* doc, const engines::ClipMarkerInfoRef& entry)
{
    return doc && doc->clipsAndMarkers().contains(entry);
}

// The name made unique among the other entries' names.
QString uniqueAmongOthers(engines::ClipMarkersDocument* doc, const engines::ClipMarkerInfoRef& entry,
                          const QString& name)
{
    // The entry itself is left out, compared by pointer. Otherwise giving it the name it already
    // has would count as a clash and the name would be altered.
    QStringList names;
    for (const engines::ClipMarkerInfoRef& e : doc->clipsAndMarkers())
        if (e != entry)
            names << e->name();
    return generateUniqueDisplayNameForDisplayName(name, names, false, QStringLiteral(" "));
}

// Query parameters arrive as text, and QVariant's own conversion takes any text other than empty,
// "0" and "false" as true. Here "no" or "off" is false, and " Yes " is true after trimming and
// lower-casing. Values that are not text, such as JSON booleans, go through toBool.
bool boolValue(const QVariant& v)
{
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        return s == QLatin1String("true") || s == QLatin1String("yes") || s == QLatin1String("1");
    }
    return v.toBool();
}

// A finite number from text, or none ("nan", "inf" and what is not a number).
std::optional<double> finiteNumber(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace

// Serves both lists, the flag choosing markers or clips. Without an engine controller or a
// document the answer is an empty array, and the kept bytes are not touched.
QByteArray QLNVantrelWebConnection::responseForGETClipsMarkers(bool markers)
{
    setOutgoingContentTypeStringForType(JSON);
    const Context c = context();
    engines::ClipMarkersDocument* doc = c.engineController ? documentOf(c.session) : nullptr;
    if (!doc)
        return QByteArrayLiteral("[]");
    // The list is kept between requests (both lists alike: neither reads the path beyond its first
    // part nor the query). Bytes made after this request came are its answer while no entry and no
    // list has changed since they were begun, so a request that waited for another's build takes
    // it; one build at a time, as a change sends every client to build at once.
    struct Kept {
        // Guards the other three fields, and is held through a whole build so that later requests
        // wait for its result. The document pointer is only compared, never followed, and null
        // bytes mean that nothing has been built yet.
        std::mutex lock;
        const void* document = nullptr;
        quint64 revision = 0;
        QByteArray bytes;
    };
    // Shared by all connections: slot 0 holds the clips and slot 1 the markers. Each has its own
    // lock, so a build of one list does not hold up requests for the other.
    static Kept kept[2];
    Kept& k = kept[markers ? 1 : 0];
    // Has to be read before waiting for the lock. A request arriving at revision 7 accepts bytes
    // begun at 7 by the build it waited for; one arriving at 8 finds 7 too old and builds again.
    // Read after the wait, the number could have moved on and the finished bytes would be refused.
    const quint64 arrived = engines::clipsAndMarkersRevision();
    std::lock_guard g(k.lock);
    if (k.document == doc && k.revision >= arrived && !k.bytes.isNull())
        return k.bytes;
    // Taken again under the lock, and before the list is copied. If an entry changes during the
    // build, the bytes carry the older number and the next request rebuilds; a number read
    // afterwards would pass old bytes off as current.
    const quint64 revision = engines::clipsAndMarkersRevision();
    QByteArray out("[");
    // The forms are made from a copy of the list: the document's lock is held only for the copy,
    // not while thousands of entries are written out. Their values are texts, booleans and finite
    // seconds, so they are written straight into the answer, without the generic sanitising pass
    // or a JSON document built first.
    const QList<engines::ClipMarkerInfoRef> entries = doc->clipsAndMarkers();
    // A rough 256 bytes per entry plus the two brackets. It merely saves reallocations, as the
    // array still grows when entries are longer.
    out.reserve(entries.size() * 256 + 2);
    for (const engines::ClipMarkerInfoRef& entry : entries)
        if (entry->isMarker() == markers) {
            // The opening bracket makes the size 1, so anything above that means an entry has been
            // written. The loop position would not do, since entries of the other kind are
            // skipped.
            if (out.size() > 1)
                out += ',';
            QLNJSONUtilities::appendCompactJSONDictionary(out, entry->RESTDictionaryRespresentation());
        }
    out += ']';
    k.document = doc;
    k.revision = revision;
    // Swapped in, not assigned: the old bytes are then released by the inline destructor, whose
    // reference count the thread sanitizer sees (Qt's own assignment counts where it cannot).
    QByteArray keep = out;
    k.bytes.swap(keep);
    return out;
}

// Changes just the fields present in the request. All types and formats are checked first, then
// the new position is worked out and set, then the name, then the input. A request refused over
// its position has therefore changed nothing.
QByteArray QLNVantrelWebConnection::responseForPUTMarker()
{
    setOutgoingContentTypeStringForType(JSON);
    QString error;
    const std::optional<QVariantMap> dictionary = requestDictionary(&error);
    if (!dictionary)
        return result(false, error);
    const QStringList parts = pathComponents();
    // The entry is named by the second path part, which the access by position below depends on.
    if (parts.size() != 2)
        return result(false, QStringLiteral("Bad request"));
    const Context c = context();
    engines::ClipMarkersDocument* doc = documentOf(c.session);
    // A missing session, a missing document and an unknown entry all end in the same answer.
    const engines::ClipMarkerInfoRef marker = doc ? entryFromComponent(doc, parts.at(1)) : nullptr;
    if (!marker)
        return result(false, QStringLiteral("No marker found"));
    if (!marker->isMarker())
        return result(false, QStringLiteral("Specified object is not a marker"));

    const QVariantMap& d = *dictionary;
    const QVariant name = d.value(QStringLiteral("name"));
    const QVariant time = d.value(QStringLiteral("time"));
    const QVariant offset = d.value(QStringLiteral("offset"));
    QVariant reference = d.value(QStringLiteral("reference"));
    const QVariant input = d.value(QStringLiteral("input_unique_id"));
    // Collected rather than returned one by one, so the client learns of every badly typed field
    // in a single answer.
    QStringList errors;
    if (name.isValid() && !isString(name))
        errors << QStringLiteral("name is not a string value");
    if (time.isValid()) {
        if (!isString(time))
            errors << QStringLiteral("time is not a string value");
        else if (!validateTCStringFormat(time.toString()))
            errors << QStringLiteral("time format is invalid");
    }
    if (offset.isValid()) {
        if (!isString(offset))
            errors << QStringLiteral("offset is not a string value");
        else if (!validateTCStringFormat(offset.toString()))
            errors << QStringLiteral("offset format is invalid");
    }
    if (reference.isValid() && !isString(reference))
        errors << QStringLiteral("reference is not a string value");
    if (input.isValid() && !isString(input))
        errors << QStringLiteral("defaultInputUniqueID is not a string value");
    if (!errors.isEmpty())
        return result(false, errors.join(QStringLiteral(", ")));
    if (reference.isValid())
        reference = reference.toString().toLower();

    QLNVantrelSession* session = c.session;
    engines::QLNEngineController* ec = c.engineController;
    // The reference selects which argument counts: live and playhead use the offset, absolute uses
    // the time. The other one has been checked for its format but plays no part in the position.
    if (reference.isValid()) {
        if (!ec)
            return result(false, QStringLiteral("failed to create marker"));
        const QString ref = reference.toString();
        const QLNTimeFormatter formatter = session->timeFormatterHHMMSSFFWithOffset();
        std::optional<QLNTimeValue> value;
        if (ref == QLatin1String("live") || ref == QLatin1String("playhead")) {
            if (!offset.isValid())
                return result(false,
                              QStringLiteral("offset argument is missing for live/playhead reference"));
            // The offset is added in frames: a live timecode at frame 1000 and an offset of 50
            // frames give frame 1050. An offset that yields no value adds 0, whereas a missing
            // base leaves the value empty and is refused below.
            const std::optional<QLNTimeValue> by = formatter.timeValueForString(offset.toString());
            const std::optional<QLNTimeValue> base =
                ref == QLatin1String("live") ? ec->liveTimecode() : ec->playHeadTimecode();
            if (base)
                value = QLNTimeValue(int32_t(base->frameNumber() + (by ? by->frameNumber() : 0)),
                                     formatter.framesPerSeconds(), formatter.dropFrame());
            if (!value || !value->isValid())
                return result(false, QStringLiteral("failed to create marker"));
        } else if (ref == QLatin1String("absolute")) {
            if (!time.isValid())
                return result(false, QStringLiteral("time argument is missing for absolute reference"));
            value = formatter.timeValueForString(time.toString());
            if (!value)
                return result(false, QStringLiteral("failed to create marker"));
        } else {
            return result(false, QStringLiteral("reference can only be either live, playhead or absolute"));
        }
        // The marker stores its position twice, as a time stamp and as a timecode. Both come from
        // the same frame number so that they describe the same moment.
        const double stamp =
            ec->timecodeSource().timeStampForTimecodeFrameNumber(uint32_t(value->frameNumber()));
        // The session and the marker are checked again inside the block, as either may have gone
        // since the lookup; the change is then dropped. The block uses locals by reference, so it
        // has to be finished before this method returns. The same holds for the other onMain
        // blocks here.
        onMain([&] {
            if (stillCurrent(session) && stillListed(doc, marker))
                marker->setInPoint(stamp, *value);
        });
    } else if (time.isValid() || offset.isValid()) {
        return result(false, QStringLiteral("reference argument is missing (live, playhead or absolute)"));
    }
    if (name.isValid()) {
        QString text = name.toString();
        if (text.isEmpty())
            text = QStringLiteral("Marker");
        // Names are made unique unless the request says otherwise: leaving unique_name out counts
        // as true, and it takes false, "no" or the like to keep a duplicate.
        const bool unique =
            !d.contains(QStringLiteral("unique_name")) || boolValue(d.value(QStringLiteral("unique_name")));
        // The other names are gathered in the same main-thread block that sets the new one, so no
        // other block on that thread can take the name in between.
        onMain([&] {
            if (stillCurrent(session) && stillListed(doc, marker))
                marker->setName(unique ? uniqueAmongOthers(doc, marker, text) : text);
        });
    }
    if (input.isValid())
        onMain([&] {
            if (stillCurrent(session) && stillListed(doc, marker))
                marker->setDefaultInputUniqueID(input.toString());
        });
    return result(true);
}

// Follows the same course as the marker's PUT, but has two points to keep in order. They are
// compared as frame numbers, and a request that fails the comparison returns before any field of
// the clip is changed.
QByteArray QLNVantrelWebConnection::responseForPUTClip()
{
    setOutgoingContentTypeStringForType(JSON);
    QString error;
    const std::optional<QVariantMap> dictionary = requestDictionary(&error);
    if (!dictionary)
        return result(false, error);
    const QStringList parts = pathComponents();
    if (parts.size() != 2)
        return result(false, QStringLiteral("Bad request"));
    const Context c = context();
    engines::ClipMarkersDocument* doc = documentOf(c.session);
    const engines::ClipMarkerInfoRef clip = doc ? entryFromComponent(doc, parts.at(1)) : nullptr;
    if (!clip)
        return result(false, QStringLiteral("No clip found"));
    // Clips and markers share one list, so a valid index or ID may well lead to the wrong kind.
    if (clip->isMarker())
        return result(false, QStringLiteral("Specified object is not a clip"));

    const QVariantMap& d = *dictionary;
    const QVariant name = d.value(QStringLiteral("name"));
    const QVariant inPoint = d.value(QStringLiteral("in_point"));
    const QVariant outPoint = d.value(QStringLiteral("out_point"));
    QVariant refIn = d.value(QStringLiteral("reference_in_point"));
    QVariant refOut = d.value(QStringLiteral("reference_out_point"));
    const QVariant input = d.value(QStringLiteral("input_unique_id"));
    QStringList errors;
    if (name.isValid() && !isString(name))
        errors << QStringLiteral("name is not a string value");
    if (inPoint.isValid()) {
        if (!isString(inPoint))
            errors << QStringLiteral("in_point is not a string value");
        else if (!validateTCStringFormat(inPoint.toString()))
            errors << QStringLiteral("in_point format is invalid");
    }
    if (outPoint.isValid()) {
        if (!isString(outPoint))
            errors << QStringLiteral("out_point is not a string value");
        else if (!validateTCStringFormat(outPoint.toString()))
            errors << QStringLiteral("out_point format is invalid");
    }
    if (refIn.isValid() && !isString(refIn))
        errors << QStringLiteral("reference_in_point is not a string value");
    if (refOut.isValid() && !isString(refOut))
        errors << QStringLiteral("reference_out_point is not a string value");
    if (input.isValid() && !isString(input))
        errors << QStringLiteral("defaultInputUniqueID is not a string value");
    if (!errors.isEmpty())
        return result(false, errors.join(QStringLiteral(", ")));
    if (refIn.isValid())
        refIn = refIn.toString().toLower();
    if (refOut.isValid())
        refOut = refOut.toString().toLower();

    // An empty optional means the point was not asked for: conversions that fail return before
    // these are used. The tests further down rely on that to tell which points to change.
    std::optional<qint64> inFrame, outFrame;
    QStringList pointErrors;
    // A reference given without a point is passed on as well, leaving it to
    // frameNumberWithJSONValue to accept or refuse the pair.
    if (inPoint.isValid() || refIn.isValid()) {
        QString e;
        inFrame = frameNumberWithJSONValue(inPoint, refIn, &e);
        if (!inFrame)
            pointErrors << QStringLiteral("in_point: %1").arg(e);
    }
    if (outPoint.isValid() || refOut.isValid()) {
        QString e;
        outFrame = frameNumberWithJSONValue(outPoint, refOut, &e);
        if (!outFrame)
            pointErrors << QStringLiteral("out_point: %1").arg(e);
    }
    if (!pointErrors.isEmpty())
        return result(false, pointErrors.join(QStringLiteral(" - ")));

    QLNVantrelSession* session = c.session;
    engines::QLNEngineController* ec = c.engineController;
    // Turns a frame into a timecode at the source's rate plus the matching time stamp, then sets
    // one end of the clip on the main thread. It does not check the order of the points, so the
    // callers below must do that first. Without an engine controller it does nothing.
    const auto setPoint = [&](qint64 frame, bool in) {
        if (!ec)
            return;
        QLNTimecodeSource& source = ec->timecodeSource();
        const QLNTimeValue value(int32_t(frame), source.framesPerSecond(), source.dropFrame());
        const double stamp = source.timeStampForTimecodeFrameNumber(uint32_t(value.frameNumber()));
        onMain([&] {
            if (!stillCurrent(session) || !stillListed(doc, clip))
                return;
            if (in)
                clip->setInPoint(stamp, value);
            else
                clip->setOutPoint(stamp, value);
        });
    };
    // A point the clip does not have counts as frame 0 in the comparisons below.
    const auto currentFrame = [](const std::optional<QLNTimeValue>& v) { return v ? v->frameNumber() : 0; };
    if (inFrame && outFrame) {
        // With both ends given, the clip's present points do not matter and the new ones are
        // compared with each other. Equal frames are refused too: 100 and 100 fail, 100 and 101
        // pass. Both ends are known to be good before the first is set.
        if (int32_t(*inFrame) >= int32_t(*outFrame))
            return result(false, QStringLiteral("The given out_point is before the given in_point"));
        setPoint(*inFrame, true);
        setPoint(*outFrame, false);
    } else if (inFrame) {
        // With one end given, the clip's existing opposite end is the limit: for an out point at
        // frame 500, a new in point at 499 passes and 500 is refused.
        if (int32_t(*inFrame) >= currentFrame(clip->outPointSMPTETime()))
            return result(false, QStringLiteral("The clip out_point is before the given in_point"));
        setPoint(*inFrame, true);
    } else if (outFrame) {
        if (currentFrame(clip->inPointSMPTETime()) >= int32_t(*outFrame))
            return result(false, QStringLiteral("The given out_point is before the clip in_point"));
        setPoint(*outFrame, false);
    }
    if (name.isValid()) {
        QString text = name.toString();
        if (text.isEmpty())
            text = QStringLiteral("Clip");
        // The same default as for markers: an absent unique_name asks for a unique name.
        const bool unique =
            !d.contains(QStringLiteral("unique_name")) || boolValue(d.value(QStringLiteral("unique_name")));
        // The clip's own name is left out of the comparison, so sending its current name again
        // does not alter it.
        onMain([&] {
            if (stillCurrent(session) && stillListed(doc, clip))
                clip->setName(unique ? uniqueAmongOthers(doc, clip, text) : text);
        });
    }
    if (input.isValid())
        onMain([&] {
            if (stillCurrent(session) && stillListed(doc, clip))
                clip->setDefaultInputUniqueID(input.toString());
        });
    return result(true);
}

// An unreadable body is treated as an empty one, so the client is told that the reference is
// missing instead of getting a parse error. The checks run in stages, and a later stage is reached
// only when the earlier ones found nothing.
QByteArray QLNVantrelWebConnection::responseForPOSTMarker()
{
    QString ignored;
    const QVariantMap d = requestDictionary(&ignored).value_or(QVariantMap());
    const QVariant name = d.value(QStringLiteral("name"));
    const QVariant uniqueID = d.value(QStringLiteral("unique_id"));
    const QVariant time = d.value(QStringLiteral("time"));
    const QVariant offset = d.value(QStringLiteral("offset"));
    const QVariant reference = d.value(QStringLiteral("reference"));
    const QVariant tags = d.value(QStringLiteral("tags"));
    const QVariant input = d.value(QStringLiteral("input_unique_id"));
    QStringList errors;
    // Captures the list by reference, so it joins whatever has been collected by the time it is
    // called.
    const auto fail = [&] { return result(false, errors.join(QStringLiteral(", "))); };
    if (name.isValid() && !isString(name))
        errors << QStringLiteral("name is not a string value");
    if (uniqueID.isValid() && !isString(uniqueID))
        errors << QStringLiteral("unique_id is not a string value");
    // Filled in once the reference is known to be text and a time or an offset is present. The
    // chain below stops at its first problem, so it adds at most one error.
    QString ref;
    if (!reference.isValid())
        errors << QStringLiteral("reference argument is missing");
    else if (!isString(reference))
        errors << QStringLiteral("reference is not a string value");
    else if (!time.isValid() && !offset.isValid())
        errors << QStringLiteral("time or offset argument is missing");
    else {
        // Lower-cased before the comparisons, so "Live" and "LIVE" work like "live".
        ref = reference.toString().toLower();
        if (ref == QLatin1String("absolute")) {
            if (!time.isValid())
                errors << QStringLiteral("time argument required");
            else if (!isString(time))
                errors << QStringLiteral("time is not a string value");
        } else if (ref == QLatin1String("live") || ref == QLatin1String("playhead")) {
            if (!offset.isValid())
                errors << QStringLiteral("offset argument required");
            else if (!isString(offset))
                errors << QStringLiteral("offset is not a string value");
        } else {
            errors << QStringLiteral("reference can only be either live, playhead or absolute");
        }
    }
    if (!errors.isEmpty())
        return fail();
    if (tags.isValid() && !isList(tags))
        errors << QStringLiteral("tags is not an array");
    if (!errors.isEmpty())
        return fail();
    if (input.isValid() && !isString(input))
        errors << QStringLiteral("Default Input Unique ID is not a string");
    if (!errors.isEmpty())
        return fail();

    const Context c = context();
    engines::QLNEngineController* ec = c.engineController;
    if (!ec)
        return result(true, QString());
    const QLNTimeFormatter formatter = c.session->timeFormatterHHMMSSFFWithOffset();
    std::optional<QLNTimeValue> value;
    // An absolute time has to parse. For live and playhead the offset is added to a current
    // timecode, and the sum must also form a valid one.
    if (ref == QLatin1String("absolute")) {
        value = formatter.timeValueForString(time.toString());
        if (!value)
            return result(false, QStringLiteral("Incorrect time format value"));
    } else {
        // With the play head at frame 2000 and an offset of 25 frames the marker goes to 2025. An
        // offset that gives no value counts as 0.
        const std::optional<QLNTimeValue> by = formatter.timeValueForString(offset.toString());
        const std::optional<QLNTimeValue> base =
            ref == QLatin1String("live") ? ec->liveTimecode() : ec->playHeadTimecode();
        if (base)
            value = QLNTimeValue(int32_t(base->frameNumber() + (by ? by->frameNumber() : 0)),
                                 formatter.framesPerSeconds(), formatter.dropFrame());
        if (!value || !value->isValid())
            return result(false, QStringLiteral("Unable to create marker"));
    }
    const bool unique =
        !d.contains(QStringLiteral("unique_name")) || boolValue(d.value(QStringLiteral("unique_name")));
    QLNVantrelSession* session = c.session;
    // The value was checked above, so it can be dereferenced here. Making the name unique is left
    // to the controller, which receives the flag.
    onMain([&] {
        if (stillCurrent(session))
            ec->addMarkerAtTimeValue(*value, uniqueID.toString(), name.toString(), unique,
                                     QStringLiteral("Marker"), input.toString());
    });
    return result(true, QString());
}

// Accepts a clip as in and out point, in point and duration, or out point and duration. Each form
// is reduced to two frame numbers, which are then checked and turned into time stamps in one
// place. The clip is built and added on the main thread.
QByteArray QLNVantrelWebConnection::responseForPOSTClip()
{
    QString ignored;
    const QVariantMap d = requestDictionary(&ignored).value_or(QVariantMap());
    const QVariant uniqueID = d.value(QStringLiteral("unique_id"));
    const QVariant name = d.value(QStringLiteral("name"));
    const QVariant refIn = d.value(QStringLiteral("reference_in_point"));
    const QVariant refOut = d.value(QStringLiteral("reference_out_point"));
    const QVariant inPoint = d.value(QStringLiteral("in_point"));
    const QVariant outPoint = d.value(QStringLiteral("out_point"));
    const QVariant duration = d.value(QStringLiteral("duration"));
    const QVariant tags = d.value(QStringLiteral("tags"));
    const QVariant input = d.value(QStringLiteral("input_unique_id"));
    // Closes the error list, so that each failure found before the clip is built ends in the same
    // sentence.
    const QString cannot = QStringLiteral("Could not create the clip");
    const QString unconvertible = QStringLiteral("Unable to convert provided times");
    const Context c = context();
    QLNVantrelSession* session = c.session;
    engines::QLNEngineController* ec = c.engineController;
    // Checked before any parameter is judged, so without a running session the client gets this
    // answer whatever it sent.
    if (!session || !ec || !session->isLiveOrFakeLiveMode())
        return result(false, QStringList{QStringLiteral("No session running"), unconvertible, cannot}.join(
                                 QStringLiteral(", ")));

    QStringList errors;
    std::optional<qint64> inFrame, outFrame;
    QString e;
    // The first of the three forms. A duration sent along with both points leads to the last
    // branches instead, where it is refused.
    if (inPoint.isValid() && outPoint.isValid() && !duration.isValid()) {
        inFrame = frameNumberWithJSONValue(inPoint, refIn, &e);
        if (!inFrame)
            errors << e;
        outFrame = frameNumberWithJSONValue(outPoint, refOut, &e);
        if (!outFrame)
            errors << e;
    } else if (!duration.isValid()) {
        errors << QStringLiteral("Too few parameters to create a clip");
    } else if (!isString(duration)) {
        errors << QStringLiteral("Duration provided but it's not a string");
    } else {
        // Negative durations are refused here. A duration of 0 gets through, but leaves both
        // points on the same frame and fails the order check further down.
        const qint64 frames = frameNumberFromString(duration.toString());
        if (frames < 0) {
            errors << QStringLiteral("Duration can only be positive");
        } else if (inPoint.isValid() && !outPoint.isValid()) {
            // An in point at frame 1000 and a duration of 50 frames put the out point at 1050.
            inFrame = frameNumberWithJSONValue(inPoint, refIn, &e);
            if (inFrame)
                outFrame = *inFrame + frames;
            else
                errors << e;
        } else if (outPoint.isValid() && !inPoint.isValid()) {
            outFrame = frameNumberWithJSONValue(outPoint, refOut, &e);
            // Counts backwards from the out point: frame 1050 less 50 gives 1000. With the out
            // point at frame 30 the result would be -20, so the in point stays empty and the
            // conversion error below is reported.
            if (outFrame) {
                // An in point before the start of the day cannot be made into a timecode.
                if (*outFrame - frames >= 0)
                    inFrame = *outFrame - frames;
            } else {
                errors << e;
            }
        } else if (inPoint.isValid()) {
            // Reached only when both points came with a duration, as the two branches before have
            // taken the cases with a single point.
            errors << QStringLiteral("Too much parameters to create a clip");
        } else {
            errors << QStringLiteral("Duration provided but no in or out point provided");
        }
    }
    if (uniqueID.isValid() && !isString(uniqueID))
        errors << QStringLiteral("unique_id is not a string value");
    if (!name.isValid())
        errors << QStringLiteral("Name parameter is missing");
    else if (!isString(name))
        errors << QStringLiteral("Name is not a string");
    if (tags.isValid() && !isList(tags))
        errors << QStringLiteral("Tags is not an array");
    if (input.isValid() && !isString(input))
        errors << QStringLiteral("Default Input Unique ID is not a string");
    // Covers each way of ending up without a frame number, so it also follows the more specific
    // messages added above.
    if (!inFrame || !outFrame)
        errors << unconvertible;
    if (!errors.isEmpty()) {
        errors << cannot;
        return result(false, errors.join(QStringLiteral(", ")));
    }

    QLNTimecodeSource& source = ec->timecodeSource();
    const QLNTimeValue in(int32_t(*inFrame), source.framesPerSecond(), source.dropFrame());
    const QLNTimeValue out(int32_t(*outFrame), source.framesPerSecond(), source.dropFrame());
    // Equal frames are refused as well, since the clip would have no length. The message shows
    // both points as text and as frame numbers.
    if (in.frameNumber() >= out.frameNumber())
        return result(false, QStringLiteral("The in point (%1 - %2) is after the out point (%3 - %4)")
                                 .arg(in.string())
                                 .arg(in.frameNumber())
                                 .arg(out.string())
                                 .arg(out.frameNumber()));
    // The stamps are worked out before the hop to the main thread, from the same two values that
    // the clip is given.
    const double inStamp = source.timeStampForTimecodeFrameNumber(uint32_t(in.frameNumber()));
    const double outStamp = source.timeStampForTimecodeFrameNumber(uint32_t(out.frameNumber()));
    const bool unique =
        !d.contains(QStringLiteral("unique_name")) || boolValue(d.value(QStringLiteral("unique_name")));
    // Set in the block and read after it, which works because onMain has finished by then. It
    // separates a clip that was added from one dropped because the session had changed.
    bool added = false;
    onMain([&] {
        engines::ClipMarkersDocument* doc = documentOf(session);
        if (!stillCurrent(session) || !doc)
            return;
        // The clip is filled in completely before it joins the document, so whoever reads the list
        // never meets it half made.
        auto clip = std::make_shared<engines::ClipMarkerInfo>();
        // The types were checked above, so the test for text now amounts to asking whether an ID
        // was sent. An empty one is not applied.
        if (isString(uniqueID) && !uniqueID.toString().isEmpty())
            clip->setUniqueID(uniqueID.toString());
        // The clip is not in the document yet, so the name can be compared with the whole list,
        // without leaving one entry out.
        clip->setName(unique ? doc->uniqueDisplayName(name.toString()) : name.toString());
        clip->setIsMarker(false);
        clip->setSession(session);
        clip->setInPoint(inStamp, in);
        clip->setOutPoint(outStamp, out);
        if (isString(input))
            clip->setDefaultInputUniqueID(input.toString());
        doc->addClipMarker(clip);
        added = true;
    });
    return added ? result(true, QString()) : result(false, cannot);
}

QByteArray QLNVantrelWebConnection::responseForDELETEMarker()
{
    const Context c = context();
    QLNVantrelSession* session = c.session;
    if (!session)
        return result(true);
    // Either a valid user password or a valid token is enough; the token is looked at only when
    // the password flag is not set.
    if (!m_authenticatedWithValidUserPassword && !isTokenPresentAndValid())
        return result(false, QStringLiteral("Error"));
    // value() gives an empty text when the path has no second part, where at() would require one.
    // Entries are addressed by index here, not by unique ID.
    const std::optional<qint64> index = indexFromComponent(pathComponents().value(1));
    onMain([&] {
        engines::ClipMarkersDocument* doc = documentOf(session);
        if (!stillCurrent(session) || !doc || !index)
            return;
        // Compared with the count at the moment of removal, on the main thread, because the list
        // may have become shorter since the request came in.
        if (*index >= 0 && *index < doc->count())
            doc->removeClipsAndMarkersAtIndexes(QLNIndexSet(quint64(*index)));
    });
    setOutgoingContentTypeStringForType(JSON);
    return result(true);
}

// Works as a toggle: when the clip in creation already has the point, the request clears it,
// otherwise it marks it. Two identical requests in a row thus set the in point and remove it
// again.
QByteArray QLNVantrelWebConnection::responseForGETMark(bool in)
{
    const QVariantMap p = parameters();
    QLNVantrelSession* session = context().session;
    // Unlike the onMain blocks, this one may run after the method has returned, so it captures by
    // value. The answer is sent without waiting and says nothing about the outcome. The session
    // pointer must pass stillCurrent before it is followed.
    dispatch::main()->async([session, p, in] {
        if (!stillCurrent(session))
            return;
        auto* ec = dynamic_cast<engines::QLNEngineController*>(&session->engineController());
        if (!ec)
            return;
        const engines::ClipMarkerInfoRef clip = ec->clipInCreation();
        if (clip && (in ? clip->hasInPoint() : clip->hasOutPoint())) {
            if (in)
                ec->clearIn();
            else
                ec->clearOut();
            return;
        }
        const QString liveReference = p.value(QStringLiteral("live_reference")).toString();
        // Goes by the first character: "true", "t" and "1" ask for live time, while a missing
        // parameter, "false" or "0" does not.
        const bool live =
            liveReference.startsWith(QLatin1Char('t')) || liveReference.startsWith(QLatin1Char('1'));
        // Missing parameters become an empty text, so the calls below can pass them on without
        // further tests.
        const auto text = [&](const char* key) {
            const QVariant v = p.value(QString::fromLatin1(key));
            return isString(v) ? v.toString() : QString();
        };
        const bool unique =
            !p.contains(QStringLiteral("unique_name")) || boolValue(p.value(QStringLiteral("unique_name")));
        if (in)
            ec->markInAtLiveTime(live, text("unique_id"), text("clip_name"), unique, text("input_unique_id"));
        else
            ec->markOutAtLiveTime(live, text("unique_id"), text("clip_name"), unique,
                                  text("input_unique_id"));
    });
    return result(true);
}

// Serves as both query and command: without parameters it reports the rate, with parameters it
// sets it first. With no engine controller there is no answer body, and the caller decides what to
// send.
std::optional<QByteArray> QLNVantrelWebConnection::responseForGETSetPlaybackRate()
{
    const Context c = context();
    if (!c.engineController)
        return std::nullopt;
    const QVariantMap p = parameters();
    // Read in advance so that the answer still holds a rate if the session changes before the
    // block runs.
    double rate = c.engineController->playbackRate();
    QLNVantrelSession* session = c.session;
    engines::QLNEngineController* ec = c.engineController;
    onMain([&] {
        if (!stillCurrent(session))
            return;
        // Any parameter makes this a command. A rate that is missing, not a number or infinite
        // becomes 0.
        if (!p.isEmpty())
            ec->setDesiredPlaybackRate(finiteNumber(p.value(QStringLiteral("rate")).toString()).value_or(0));
        // Read back after setting, so the client sees the rate the controller reports and not the
        // one it asked for.
        rate = ec->playbackRate();
    });
    QVariantMap answer;
    answer.insert(QStringLiteral("playback"), rate);
    return json(answer);
}

QByteArray QLNVantrelWebConnection::responseForGETSetPosition()
{
    const QVariantMap p = parameters();
    QStringList errors;
    // Builds the answer from the errors present at the moment of the call. The final call
    // therefore includes those added on the main thread.
    const auto answer = [&] {
        QVariantMap map;
        map.insert(QStringLiteral("success"), errors.isEmpty());
        map.insert(QStringLiteral("error"), errors.join(QStringLiteral(", ")));
        return json(map);
    };
    const bool hasReference = p.contains(QStringLiteral("reference"));
    const bool hasOffset = p.contains(QStringLiteral("frame_offset"));
    const QString reference = p.value(QStringLiteral("reference")).toString().toLower();
    if (hasReference && hasOffset)
        errors << QStringLiteral(
            "You must choose either to select a frame by 'reference' or by positive or negative index");
    else if (!hasReference && !hasOffset) {
        errors << QStringLiteral("'reference' or either 'frame_offset' are mandatory parameters");
        return answer();
    }
    if (!p.contains(QStringLiteral("position"))) {
        errors << QStringLiteral("'position' parameter is required");
        return answer();
    }
    const Context c = context();
    engines::QLNEngineController* ec = c.engineController;
    QLNVantrelSession* session = c.session;
    if (!ec) {
        errors << QStringLiteral("No current session found");
        return answer();
    }
    const QString position = p.value(QStringLiteral("position")).toString();
    const QLNTimeFormatter formatter = session->timeFormatterHHMMSSFFWithOffset();
    std::optional<QLNTimeValue> value;
    // A colon marks a timecode, anything else has to be a number of seconds. The sign is dropped
    // here and put back below: "-2.5" becomes a value of 2.5 s. A position of 90000 lies beyond a
    // day, gives no value and is reported as a format error.
    if (position.contains(QLatin1Char(':'))) {
        value = formatter.timeValueForString(position);
    } else if (const std::optional<double> seconds = finiteNumber(position)) {
        // Only offsets within a day make a timecode; others are no number.
        if (std::fabs(*seconds) < 86400)
            value = QLNTimeValue::fromSeconds(std::fabs(*seconds), formatter.framesPerSeconds(),
                                              formatter.dropFrame());
    }

    onMain([&] {
        if (!stillCurrent(session)) {
            errors << QStringLiteral("No current session found");
            return;
        }
        // The frame offset takes its own path and returns before the user default at the end is
        // consulted, so it leaves the playback rate alone. Text that is not a whole number counts
        // as 0.
        if (!hasReference) {
            bool ok = false;
            const qint64 frames = p.value(QStringLiteral("frame_offset")).toString().toLongLong(&ok);
            ec->gotoCurrentFrameWithOffset(ok ? frames : 0);
            return;
        }
        if (!value) {
            errors << QStringLiteral("Incorrect offset format value");
            return;
        }
        // Puts the sign back, as the value was made from the absolute number: "-2.5" moves about
        // 2.5 s backwards.
        const double seconds = value->seconds() * (position.trimmed().startsWith(QLatin1Char('-')) ? -1 : 1);
        if (reference == QLatin1String("absolute")) {
            const std::optional<QLNTimeValue> tc =
                ec->timecodeSource().timecodeForTimecodeFrameNumber(uint32_t(value->frameNumber()));
            if (tc)
                ec->gotoTimecode(*tc);
        } else if (reference == QLatin1String("live")) {
            // No distance from live means going to live itself rather than holding an offset of 0.
            // It returns early, so the user default below does not set the rate to 0 after this
            // jump.
            if (value->frameNumber() == 0) {
                ec->gotoLive();
                return;
            }
            ec->setTimecodeOffset(seconds, true);
        } else if (reference == QLatin1String("playhead")) {
            ec->movePlayHeadByOffset(seconds);
        } else if (reference == QLatin1String("in_point") || reference == QLatin1String("out_point")) {
            // These two references belong to the clip in creation; without one there is no point
            // to go to.
            if (ec->clipInCreation()) {
                if (reference == QLatin1String("in_point"))
                    ec->gotoInPointUsingOffset(seconds);
                else
                    ec->gotoOutPointUsingOffset(seconds);
            } else {
                errors << QStringLiteral("no in/out point");
            }
        } else {
            // Any other reference is taken as a marker's name. Both sides are in lower case, so
            // "goal" finds "Goal". The reserved words were handled above, which means that a
            // marker called "Live" cannot be reached by name.
            engines::ClipMarkerInfoRef found;
            if (engines::ClipMarkersDocument* doc = documentOf(session)) {
                const QList<engines::ClipMarkerInfoRef> all = doc->clipsAndMarkers();
                // Searched from the end, so among markers of the same name the last one in the
                // list wins.
                for (auto it = all.rbegin(); it != all.rend(); ++it)
                    if ((*it)->isMarker() && (*it)->name().toLower() == reference) {
                        found = *it;
                        break;
                    }
            }
            // The offset counts from the marker's in point, in seconds: an in point of 100 and an
            // offset of -5 lead to 95.
            if (found)
                ec->gotoTime(found->inPoint() + seconds);
            else
                errors << QStringLiteral("incorrect 'reference' value");
        }
        // Runs after the jump and only if no error was collected, so a refused request does not
        // stop playback.
        if (errors.isEmpty() &&
            UserDefaults::standardUserDefaults().integerForKey(kSeekToTimecodePlaybackBehaviour) == 1)
            ec->setPlaybackRate(0);
    });
    return answer();
}
