/*
 * Turns property list bytes or files into QVariant values and writes such values back. Reading
 * picks the format from the leading bytes: data beginning with "bplist00" goes to the binary
 * reader, the rest to the XML path, which tries the byte reader first and the stream reader
 * second. The file functions wrap these in file access and add the path to the errors they create
 * or pass on.
 */
#include "platform/foundation/PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/foundation/PropertyListParts.h"

namespace PropertyList
{

QVariant fromData(const QByteArray& data, Error* error)
{
    // Empty data has no signature either, so it is reported as an XML fault.
    if (!data.startsWith("bplist00"))
        return fromXml(data, error);
    return parts::readBinary(data, error);
}

QVariant fromXml(const QByteArray& xml, Error* error)
{
    // The byte reader is the fast road; whatever it does not read completely, the stream reader
    // reads, so what is read and every error stay that reader's.
    if (std::optional<QVariant> v = parts::readWithByteReader(xml))
        return *std::move(v);
    return parts::readWithStreamReader(xml, error);
}

QVariant readFile(const QString& path, Error* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        Error e =
            Error::make(PropertyListErrorDomain, FileRead,
                        f.exists() ? QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened: %2")
                                         .arg(QFileInfo(path).fileName(), f.errorString())
                                   : QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened because "
                                                    "there is no such file.")
                                         .arg(QFileInfo(path).fileName()));
        e.userInfo().insert(NSFilePathErrorKey, path);
        setError(error, e);
        return {};
    }
    // readAll returns whatever it managed to read, so a failure partway shows only in f.error().
    // Without that test a cut-off file would be reported as corrupt and not as unreadable.
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        Error e = Error::make(PropertyListErrorDomain, FileRead,
                              QStringLiteral("The file \u201c%1\u201d couldn\u2019t be read: %2")
                                  .arg(QFileInfo(path).fileName(), f.errorString()));
        e.userInfo().insert(NSFilePathErrorKey, path);
        setError(error, e);
        return {};
    }
    // Parsing reports into a local Error so that the path can be added before the caller gets it.
    // On success the caller's error is left untouched.
    Error e;
    QVariant v = fromData(bytes, &e);
    if (!v.isValid()) {
        e.userInfo().insert(NSFilePathErrorKey, path);
        setError(error, e);
    }
    return v;
}

QByteArray toXml(const QVariant& value, Error* error)
{
    return parts::writeXml(value, error);
}

bool writeFile(const QString& path, const QVariant& value, Error* error,
               std::optional<QFileDevice::Permissions> permissions)
{
    const QByteArray xml = toXml(value, error);
    // toXml has already filled in the error, and the target has not been touched yet.
    if (xml.isEmpty())
        return false;
    QSaveFile f(path);
    // The order matters: permissions are set after the open and before the first byte. A failure
    // at any step skips commit or fails in it, so an existing target keeps its old content.
    if (!f.open(QIODevice::WriteOnly) || (permissions && !f.setPermissions(*permissions)) ||
        f.write(xml) != xml.size() || !f.commit()) {
        Error e = Error::make(PropertyListErrorDomain, FileWrite,
                              QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved: %2")
                                  .arg(QFileInfo(path).fileName(), f.errorString()));
        e.userInfo().insert(NSFilePathErrorKey, path);
        setError(error, e);
        return false;
    }
    return true;
}

} // namespace PropertyList
