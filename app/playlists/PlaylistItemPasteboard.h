#pragma once
// The clipboard and drag form of playlist rows: an XML property list of an array of the items'
// dictionary forms. Other processes may write the clipboard, so reading it makes nothing but
// playlist items, and only when the whole array is in their form.
#include <QByteArray>
#include <QList>
#include <QString>

#include "engines/playlists/PlaylistItemRef.h"
#include "platform/foundation/Error.h"

namespace app
{

inline const QString PlaylistItemPasteboardType =
    QStringLiteral("application/x-com.quillonmedia.vantrel.playlistItemType");

namespace PlaylistItemPasteboard
{

QByteArray archivedArrayData(const QList<engines::PlaylistItemRef>& items);
// The items of that form, each of the class its "isExternal" flag names (a true number: a media
// file, anything else a recorded clip). None, with the error saying why, unless the data is an
// array of dictionaries whose values are all property-list values (no data blobs), each with a
// known item "type" and string "name" and "uniqueID" where present.
QList<engines::PlaylistItemRef> fromArchivedArrayData(const QByteArray& data, Error* error);

} // namespace PlaylistItemPasteboard

} // namespace app
