/*
 * Holds the values common to the transition kinds and converts them to and from dictionary, XML
 * and JSON forms. initWithDictionary() reads the base keys, then lets the subclass read its own
 * through readDictionary(); copy() sends an object's dictionary down that path into a fresh object
 * from makeEmpty(). Setters other than the one for the unique ID emit a change under a key name,
 * and valueForKey() and setValueForKey() use the same names. The strings and the thumbnail are
 * guarded by m_lock, which is released before a change is emitted.
 */
#include "playout/transitions/QLNTransition.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonValue>
#include <QPainter>

#include "core/text/StringAdditions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/VariantNumbers.h"
#include "playout/transitions/QLNLayerTransition.h"
#include "playout/transitions/QLNMovieTransition.h"
#include "playout/transitions/QLNShaderTransition.h"

namespace transitionform
{
bool isNumber(const QVariant& v)
{
    // Booleans count as numbers, which lets flags such as userTransition pass this test;
    // characters do not.
    return isNumberVariant(v, VariantBooleans::AreNumbers, VariantCharacters::AreNotNumbers);
}
bool isString(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}
} // namespace transitionform

using transitionform::isNumber;
using transitionform::isString;

namespace
{
void registerDefaultsOnce()
{
    // Both constructors come here; the flag lets the first one register the 0.5 second default and
    // the rest skip it, even across threads.
    static std::once_flag once;
    std::call_once(once, [] {
        UserDefaults::standardUserDefaults().registerDefaults({{QLNDefaultTransitionDurationKey, 0.5}});
    });
}

// Indexed by the transition type, with "unknown" last. The strings are also the saved form in
// dictionary, XML and JSON, so order and spelling both matter.
const char* const kTypeStrings[] = {"layer", "alphaMovie", "maskingMovie", "shader", "unknown"};

bool sameString(const QString& a, const QString& b)
{
    // QString's == treats null and empty as equal; here they differ, so a change from one to the
    // other is not lost.
    return a.isNull() == b.isNull() && a == b;
}

// Reads one mix point; a frame count over the movie's rate stands in for the seconds.
void readOffset(const QVariantMap& d, const QString& key, const QString& frameKey, double* out,
                QStringList& missing)
{
    const QVariant value = d.value(key);
    if (isNumber(value)) {
        *out = value.toDouble();
        return;
    }
    // A dictionary with CutFrameNumber may leave the mix point out: the value already in *out
    // stays and nothing is reported.
    if (d.contains(QStringLiteral("CutFrameNumber")))
        return;
    const QVariant rateValue = d.value(QStringLiteral("movieFrameRate"));
    const double rate = isNumber(rateValue) ? rateValue.toDouble() : 0.0;
    // For example, 50 frames at 25 frames a second give 2.0 seconds. A rate of 1 or less, or one
    // that is not a number, is not used, and the seconds key is reported as missing.
    if (rate > 1.0 && d.contains(frameKey)) {
        const QVariant frames = d.value(frameKey);
        if (isNumber(frames))
            *out = frames.toDouble() / rate;
        else
            missing << frameKey;
        return;
    }
    missing << key;
}
} // namespace

QLNTransition::QLNTransition()
{
    registerDefaultsOnce();
}

QLNTransition::QLNTransition(const QString& uniqueID, const QString& displayName, uint32_t type,
                             double duration, double itemAEndOffset, double itemBStartOffset)
    : m_uniqueID(uniqueID), m_name(displayName), m_type(type), m_itemAEndOffset(itemAEndOffset),
      m_itemBStartOffset(itemBStartOffset), m_duration(duration)
{
    registerDefaultsOnce();
}

QLNTransition::~QLNTransition() = default;

// --- dictionary form ---

void QLNTransition::readBaseDictionary(const QVariantMap& d, QStringList& missing)
{
    const QVariant uid = d.value(QStringLiteral("uniqueID"));
    if (isString(uid))
        setUniqueID(uid.toString());
    else
        missing << QStringLiteral("uniqueID");
    const QVariant name = d.value(QStringLiteral("displayName"));
    if (isString(name))
        setName(name.toString());
    else
        missing << QStringLiteral("displayName");
    const QVariant type = d.value(QStringLiteral("transitionType"));
    if (isString(type))
        m_type = transitionTypeFromString(type.toString());
    // Without a string above, the type set by the constructor stands, so only a type that is still
    // unknown is reported.
    if (m_type == QLNTransitionTypeUnknown)
        missing << QStringLiteral("transitionType");
    const QVariant duration = d.value(QStringLiteral("duration"));
    if (isNumber(duration))
        m_duration = duration.toDouble();
    else
        missing << QStringLiteral("duration");
    readOffset(d, QStringLiteral("itemAEndOffset"), QStringLiteral("itemAEndFrameOffset"), &m_itemAEndOffset,
               missing);
    readOffset(d, QStringLiteral("itemBStartOffset"), QStringLiteral("itemBStartFrameOffset"),
               &m_itemBStartOffset, missing);
    const QVariant user = d.value(QStringLiteral("userTransition"));
    if (isNumber(user))
        m_isUserTransition = user.toBool();
    const QVariant thumb = d.value(QStringLiteral("thumbnail"));
    if (thumb.typeId() == QMetaType::QByteArray)
        setThumbnailAsData(thumb.toByteArray());
}

void QLNTransition::readDictionary(const QVariantMap&, QStringList&) {}

bool QLNTransition::initWithDictionary(const QVariantMap& dictionary, QString* error)
{
    QStringList missing;
    readBaseDictionary(dictionary, missing);
    // The subclass reads only after a clean base part, as it may depend on the type; its keys are
    // therefore not listed in an error about base keys.
    if (missing.isEmpty())
        readDictionary(dictionary, missing);
    if (missing.isEmpty())
        return true;
    if (error) {
        *error =
            missing.size() == 1
                ? QStringLiteral("Value for key: %1 is missing or invalid").arg(missing.first())
                : QStringLiteral("Some required values are missing for keys: %1").arg(missing.join(u','));
    }
    // Values read before the failure stay set, so the object is only partly filled; copy() returns
    // null instead of passing it on.
    return false;
}

QVariantMap QLNTransition::dictionaryRepresentation() const
{
    QVariantMap d;
    const QString uid = uniqueID();
    const QString nm = name();
    d.insert(QStringLiteral("uniqueID"), uid.isNull() ? QString(u""_qs) : uid);
    d.insert(QStringLiteral("displayName"), nm.isNull() ? QString(u""_qs) : nm);
    d.insert(QStringLiteral("transitionType"), stringFromTransitionType(m_type));
    d.insert(QStringLiteral("duration"), m_duration);
    d.insert(QStringLiteral("itemAEndOffset"), m_itemAEndOffset);
    d.insert(QStringLiteral("itemBStartOffset"), m_itemBStartOffset);
    d.insert(QStringLiteral("userTransition"), m_isUserTransition);
    const QByteArray thumb = thumbnailAsData();
    // Only user transitions carry their picture along; thumbnail() looks for the others by unique
    // ID among the application's images.
    if (m_isUserTransition && !thumb.isEmpty())
        d.insert(QStringLiteral("thumbnail"), thumb);
    return d;
}

// --- XML form ---

QDomElement QLNTransition::XMLElement(QDomDocument& document) const
{
    QDomElement e = document.createElement(QStringLiteral("transition"));
    e.setAttribute(QStringLiteral("uniqueID"), uniqueID().isNull() ? QString(u""_qs) : uniqueID());
    e.setAttribute(QStringLiteral("displayName"), name().isNull() ? QString(u""_qs) : validXMLString(name()));
    e.setAttribute(QStringLiteral("transitionType"), stringFromTransitionType(m_type));
    // Six decimals: a third of a second is written as 0.333333 and reads back as that.
    const auto f = [](double v) { return QString::asprintf("%f", v); };
    e.setAttribute(QStringLiteral("duration"), f(m_duration));
    e.setAttribute(QStringLiteral("itemAEndOffset"), f(m_itemAEndOffset));
    e.setAttribute(QStringLiteral("itemBStartOffset"), f(m_itemBStartOffset));
    e.setAttribute(QStringLiteral("userTransition"),
                   m_isUserTransition ? QStringLiteral("true") : QStringLiteral("false"));
    return e;
}

void QLNTransition::initWithXMLElement(const QDomElement& e)
{
    // Attributes that are absent leave their fields alone, apart from itemAEndOffset, and nothing
    // is reported. Text that is no number reads as 0.
    if (e.hasAttribute(QStringLiteral("uniqueID")))
        setUniqueID(e.attribute(QStringLiteral("uniqueID")));
    if (e.hasAttribute(QStringLiteral("displayName")))
        setName(e.attribute(QStringLiteral("displayName")));
    if (e.hasAttribute(QStringLiteral("transitionType")))
        m_type = transitionTypeFromString(e.attribute(QStringLiteral("transitionType")));
    if (e.hasAttribute(QStringLiteral("duration")))
        m_duration = e.attribute(QStringLiteral("duration")).toDouble();
    if (e.hasAttribute(QStringLiteral("itemBStartOffset")))
        m_itemBStartOffset = e.attribute(QStringLiteral("itemBStartOffset")).toDouble();
    // Needs the duration read above: with a duration of 1.5 and no itemAEndOffset, item A ends at
    // 1.5.
    if (e.hasAttribute(QStringLiteral("itemAEndOffset")))
        m_itemAEndOffset = e.attribute(QStringLiteral("itemAEndOffset")).toDouble();
    else
        m_itemAEndOffset = m_duration;
}

// --- JSON form ---

void QLNTransition::updateWithJSONDictionary(const QJsonObject& j)
{
    // A partial update: a key that is absent or of the wrong JSON type leaves its field as it was.
    // The name, duration, mix points and warning go through setters that emit changes.
    if (j.value(u"unique_id").isString())
        setUniqueID(j.value(u"unique_id").toString());
    if (j.value(u"name").isString())
        setName(j.value(u"name").toString());
    if (j.value(u"type").isString())
        m_type = transitionTypeFromString(j.value(u"type").toString());
    if (j.value(u"duration").isDouble())
        setDuration(j.value(u"duration").toDouble());
    if (j.value(u"item_a_end_frame_offset").isDouble())
        setItemAEndOffset(j.value(u"item_a_end_frame_offset").toDouble(), true);
    if (j.value(u"item_b_start_frame_offset").isDouble())
        setItemBStartOffset(j.value(u"item_b_start_frame_offset").toDouble(), true);
    if (j.value(u"user_transition").isBool())
        m_isUserTransition = j.value(u"user_transition").toBool();
    if (j.value(u"warning").isString())
        setWarning(j.value(u"warning").toString(), true);
}

QJsonObject QLNTransition::JSONDictionary() const
{
    QJsonObject j;
    j.insert(u"unique_id", uniqueID().isNull() ? QString(u""_qs) : uniqueID());
    j.insert(u"name", name().isNull() ? QString(u""_qs) : name());
    j.insert(u"type", stringFromTransitionType(m_type));
    j.insert(u"duration", m_duration);
    j.insert(u"item_a_end_frame_offset", m_itemAEndOffset);
    j.insert(u"item_b_start_frame_offset", m_itemBStartOffset);
    j.insert(u"user_transition", m_isUserTransition);
    j.insert(u"warning", warning().isNull() ? QString(u""_qs) : warning());
    return j;
}

QLNTransitionRef QLNTransition::transitionWithJSONDictionary(const QJsonObject& json)
{
    QLNTransitionRef t;
    // Chooses the class from the type; an absent or unknown one falls to the default and gives
    // null.
    switch (transitionTypeFromString(json.value(u"type").toString())) {
    case QLNTransitionTypeLayer:
        t = std::make_shared<QLNLayerTransition>();
        break;
    case QLNTransitionTypeAlphaMovie:
    case QLNTransitionTypeMaskingMovie:
        t = std::make_shared<QLNMovieTransition>();
        break;
    case QLNTransitionTypeShader:
        t = std::make_shared<QLNShaderTransition>();
        break;
    default:
        return nullptr;
    }
    t->initWithJSONDictionary(json);
    return t;
}

// --- types ---

QString QLNTransition::stringFromTransitionType(uint32_t type)
{
    // Keeps the index inside the table; the unknown type itself is the last entry and is not
    // logged.
    if (type > QLNTransitionTypeUnknown) {
        qInfo().noquote()
            << QStringLiteral("Missing implementation for stringFromTransitionType: %1").arg(type);
        return QStringLiteral("unknown");
    }
    return QString::fromLatin1(kTypeStrings[type]);
}

uint32_t QLNTransition::transitionTypeFromString(const QString& string)
{
    // The loop stops before "unknown", since that string and an unlisted one end in the same
    // result.
    for (uint32_t t = 0; t < QLNTransitionTypeUnknown; ++t)
        if (string == QLatin1String(kTypeStrings[t]))
            return t;
    return QLNTransitionTypeUnknown;
}

QLNTransitionRef QLNTransition::makeEmpty() const
{
    return std::make_shared<QLNTransition>();
}

QLNTransitionRef QLNTransition::copy() const
{
    // makeEmpty() is virtual, so a subclass supplies its own class for the copy. The base
    // dictionary holds neither the warning nor the show flag, so it does not carry them over.
    QLNTransitionRef t = makeEmpty();
    QString error;
    if (!t->initWithDictionary(dictionaryRepresentation(), &error))
        return nullptr;
    return t;
}

// --- fields ---

QString QLNTransition::uniqueID() const
{
    std::lock_guard l(m_lock);
    return m_uniqueID;
}

void QLNTransition::setUniqueID(const QString& uniqueID)
{
    std::lock_guard l(m_lock);
    m_uniqueID = uniqueID;
}

QString QLNTransition::name() const
{
    std::lock_guard l(m_lock);
    return m_name;
}

void QLNTransition::setName(const QString& name)
{
    QString old;
    {
        std::lock_guard l(m_lock);
        old = m_name;
        m_name = name;
    }
    // The change goes out after the lock is released, so that a listener can call name() without
    // waiting on this thread's lock. A null name is sent as an invalid QVariant, and an unchanged
    // name is still sent.
    emitChange(QStringLiteral("name"), old.isNull() ? QVariant() : QVariant(old),
               name.isNull() ? QVariant() : QVariant(name));
}

void QLNTransition::setItemAEndOffset(double seconds, bool post)
{
    const double old = m_itemAEndOffset;
    m_itemAEndOffset = seconds;
    emitChange(QStringLiteral("itemAEndOffset"), old, seconds);
    // The change is emitted in either case; the notification, the same for both mix points, goes
    // out only on request.
    if (post)
        NotificationCenter::defaultCenter().post(TransitionMixPointDidChangeNotification, this);
}

void QLNTransition::setItemBStartOffset(double seconds, bool post)
{
    const double old = m_itemBStartOffset;
    m_itemBStartOffset = seconds;
    emitChange(QStringLiteral("itemBStartOffset"), old, seconds);
    if (post)
        NotificationCenter::defaultCenter().post(TransitionMixPointDidChangeNotification, this);
}

void QLNTransition::setDuration(double seconds)
{
    const double old = m_duration;
    m_duration = seconds;
    emitChange(QStringLiteral("duration"), old, seconds);
}

void QLNTransition::setDuration(double seconds, bool updateOffsets)
{
    // A zero (or negative) duration gives no ratio to scale by: the mix points stay.
    if (updateOffsets && m_duration > 0.0) {
        // Must come before setDuration() below, which overwrites the old length. From 2 to 3
        // seconds the ratio is 1.5, and a mix point at 1.0 moves to 1.5.
        const double ratio = seconds / m_duration;
        setItemAEndOffset(ratio * m_itemAEndOffset);
        setItemBStartOffset(ratio * m_itemBStartOffset);
    }
    setDuration(seconds);
}

void QLNTransition::setShow(bool show)
{
    const bool old = m_show;
    m_show = show;
    emitChange(QStringLiteral("show"), old, show);
}

QString QLNTransition::warning() const
{
    std::lock_guard l(m_lock);
    return m_warning;
}

void QLNTransition::setWarning(const QString& warning, bool post)
{
    QString old;
    {
        std::lock_guard l(m_lock);
        // An unchanged warning ends here, with no change emitted and no notification posted, so
        // repeated checks of the same file stay quiet.
        if (sameString(m_warning, warning))
            return;
        old = m_warning;
        m_warning = warning;
    }
    emitChange(QStringLiteral("warning"), old.isNull() ? QVariant() : QVariant(old),
               warning.isNull() ? QVariant() : QVariant(warning));
    if (post)
        NotificationCenter::defaultCenter().post(TransitionWarningDidChangeNotification, this);
}

bool QLNTransition::isDurationEditable() const
{
    return m_type == QLNTransitionTypeLayer || m_type == QLNTransitionTypeShader;
}

// --- pictures ---

QImage QLNTransition::applicationImageNamed(const QString& name)
{
    const QString path = pathForResource(QStringLiteral("images/%1.png").arg(name));
    if (path.isEmpty())
        return QImage();
    return QImage(path);
}

QImage QLNTransition::thumbnail() const
{
    QString uid;
    {
        std::lock_guard l(m_lock);
        // A failed look-up counts as done too, so a missing picture is not searched for again on
        // each call.
        if (!m_thumbnail.isNull() || m_thumbnailLookedUp)
            return m_thumbnail;
        uid = m_uniqueID;
    }
    // Loaded without the lock, so other threads are not held up by the file.
    QImage image = applicationImageNamed(QStringLiteral("TR_%1").arg(uid));
    std::lock_guard l(m_lock);
    // Checks again, as another thread may have set a picture meanwhile; that one is kept.
    if (m_thumbnail.isNull()) {
        m_thumbnail = image;
        m_thumbnailLookedUp = true;
    }
    return m_thumbnail;
}

QByteArray QLNTransition::thumbnailAsData() const
{
    std::lock_guard l(m_lock);
    return m_thumbnailData;
}

void QLNTransition::setThumbnailAsData(const QByteArray& data)
{
    QImage image;
    image.loadFromData(data);
    QByteArray old;
    {
        std::lock_guard l(m_lock);
        old = m_thumbnailData;
        m_thumbnailData = data;
        if (!image.isNull()) {
            m_thumbnail = image;
        } else if (data.isEmpty()) {
            // No bytes (an undo back to none): the application picture again.
            m_thumbnail = QImage();
            m_thumbnailLookedUp = false;
        }
    }
    emitChange(QStringLiteral("thumbnail"), old, data);
}

void QLNTransition::setThumbnailFromBase64String(const QString& base64)
{
    // Malformed text is dropped instead of decoded in part. Empty text is stopped separately,
    // because it decodes without error and would clear the thumbnail.
    auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || base64.isEmpty())
        return;
    setThumbnailAsData(*decoded);
}

void QLNTransition::setCGImageRef(const QImage& image)
{
    if (image.isNull())
        return;
    // JPEG has no alpha channel, so the picture is drawn on black first; transparent parts come
    // out black.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::black);
    {
        // The inner block ends the painter before the image is saved.
        QPainter p(&flat);
        p.drawImage(0, 0, image);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Passing the bytes through setThumbnailAsData() keeps bytes and picture in step and emits the
    // change; a failed save leaves both as they were.
    if (flat.save(&buffer, "JPEG", 50))
        setThumbnailAsData(bytes);
}

QImage QLNTransition::transitionIcon()
{
    return applicationImageNamed(QStringLiteral("Transition"));
}

// --- undo vocabulary ---

QStringList QLNTransition::keysForValuesToObserveForUndo()
{
    // These names match the ones the setters emit and the key methods accept;
    // shouldPremultiplyByAlpha is handled by the movie transition. Show and warning can be set by
    // key but are not listed here.
    return {QStringLiteral("name"),
            QStringLiteral("itemAEndOffset"),
            QStringLiteral("itemBStartOffset"),
            QStringLiteral("duration"),
            QStringLiteral("thumbnail"),
            QStringLiteral("shouldPremultiplyByAlpha")};
}

QString QLNTransition::presentablePropertyNameForKey(const QString& key)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("duration"), QStringLiteral("Transition Duration")},
        {QStringLiteral("itemAEndOffset"), QStringLiteral("Transition End of Previous Item")},
        {QStringLiteral("itemBStartOffset"), QStringLiteral("Transition Start of Next Item")},
        {QStringLiteral("name"), QStringLiteral("Transition Name")},
        {QStringLiteral("shouldPremultiplyByAlpha"),
         QStringLiteral("Transition Should Premultiply RGB by alpha")},
        {QStringLiteral("show"), QStringLiteral("Show/Hide Transition")},
        {QStringLiteral("thumbnail"), QStringLiteral("Transition Thumbnail")},
    };
    return names.value(key);
}

QVariant QLNTransition::valueForKey(const QString& key) const
{
    if (key == u"name") {
        const QString n = name();
        // Null becomes an invalid QVariant, which setValueForKey() turns back into null, so undo
        // can restore having no name.
        return n.isNull() ? QVariant() : QVariant(n);
    }
    if (key == u"itemAEndOffset")
        return m_itemAEndOffset;
    if (key == u"itemBStartOffset")
        return m_itemBStartOffset;
    if (key == u"duration")
        return m_duration;
    if (key == u"thumbnail") {
        const QByteArray b = thumbnailAsData();
        return b.isNull() ? QVariant() : QVariant(b);
    }
    if (key == u"show")
        return m_show;
    if (key == u"warning") {
        const QString w = warning();
        return w.isNull() ? QVariant() : QVariant(w);
    }
    // Reached for keys this class does not know, including shouldPremultiplyByAlpha on a shader
    // transition.
    return QVariant();
}

void QLNTransition::setValueForKey(const QString& key, const QVariant& value)
{
    // Each value goes through its setter, so setting by key emits a change like a direct call; an
    // unknown key is ignored. An invalid thumbnail value becomes empty bytes, which brings back
    // the application picture.
    if (key == u"name")
        setName(value.isValid() ? value.toString() : QString());
    else if (key == u"itemAEndOffset")
        setItemAEndOffset(value.toDouble());
    else if (key == u"itemBStartOffset")
        setItemBStartOffset(value.toDouble());
    else if (key == u"duration")
        setDuration(value.toDouble());
    else if (key == u"thumbnail")
        setThumbnailAsData(value.toByteArray());
    else if (key == u"show")
        setShow(value.toBool());
    else if (key == u"warning")
        setWarning(value.isValid() ? value.toString() : QString());
}
