/*
 * Keeps a playlist's identity, name and flags and converts them to and from a property list.
 * readFromData hands the parsed dictionary to restoreFromDict and dataOfType serializes
 * dictionary(); both are virtual, so a subclass's own entries travel the same way.
 */
#include "session/model/Playlist.h"

#include "core/identifiers/GenerateUniqueID.h"
#include "platform/foundation/PropertyList.h"

Playlist::Playlist() : m_uniqueID(GenerateUniqueID::generateUniqueID())
{
    setFileType(fileType());
}

bool Playlist::sortsBefore(const Playlist& a, const Playlist& b)
{
    const int c = a.playlistDisplayName().localeAwareCompare(b.playlistDisplayName());
    // Equal names fall back to the ID, so two playlists of one name keep a fixed order.
    return c != 0 ? c < 0 : a.uniqueID() < b.uniqueID();
}

bool Playlist::isSafeUniqueID(const QString& id)
{
    return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..") &&
           !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\')) && !id.contains(QChar(0));
}

bool Playlist::setUniqueID(const QString& uniqueID)
{
    const bool safe = isSafeUniqueID(uniqueID);
    const QString id = safe ? uniqueID : GenerateUniqueID::generateUniqueID();
    std::lock_guard lock(m_fieldsLock);
    m_uniqueID = id;
    return safe;
}

void Playlist::restoreFromDict(const QVariantMap& dict)
{
    const QVariant id = dict.value(QStringLiteral("uniqueID"));
    if (id.typeId() == QMetaType::QString)
        setUniqueID(id.toString());
    const QVariant chain = dict.value(QStringLiteral("chain"));
    // The type must match exactly: a number 1 is ignored and the flag stays as it was.
    if (chain.typeId() == QMetaType::Bool)
        m_chain = chain.toBool();
    const QVariant loop = dict.value(QStringLiteral("loop"));
    if (loop.typeId() == QMetaType::Bool)
        m_loop = loop.toBool();
    const QVariant name = dict.value(QStringLiteral("displayName"));
    // The qualified call bypasses overrides, just as the flags above are written directly.
    if (name.typeId() == QMetaType::QString)
        Playlist::setPlaylistDisplayName(name.toString());
}

QVariantMap Playlist::dictionary() const
{
    // Each text getter takes the non-recursive lock itself, so holding it here would deadlock.
    return {{QStringLiteral("uniqueID"), uniqueID()},
            {QStringLiteral("displayName"), playlistDisplayName()},
            {QStringLiteral("chain"), chain()},
            {QStringLiteral("loop"), loop()}};
}

bool Playlist::readFromData(const QByteArray& data, const QString&, Error* error)
{
    const QVariant v = PropertyList::fromData(data, error);
    if (v.typeId() != QMetaType::QVariantMap) {
        // An invalid value is a parse failure already passed to fromData's error; a valid
        // non-dictionary, such as an array, gets its own.
        if (v.isValid())
            setError(error, Error::make(PropertyListErrorDomain, PropertyList::ReadCorrupt,
                                        QStringLiteral("A playlist is a dictionary")));
        return false;
    }
    restoreFromDict(v.toMap());
    return true;
}

std::optional<QByteArray> Playlist::dataOfType(const QString&, Error* error)
{
    const QByteArray data = PropertyList::toXml(dictionary(), error);
    if (data.isEmpty())
        return std::nullopt;
    return data;
}
