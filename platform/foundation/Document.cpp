#include "platform/foundation/Document.h"

#include <QFile>
#include <QSaveFile>

Document::Document(QObject* parent) : QObject(parent)
{
    // A change recorded for undo edits the document.
    connect(m_undoManager.stack(), &QUndoStack::indexChanged, this, [this] { m_changeCount = 1; });
}

Document::~Document() = default;

bool Document::readFromData(const QByteArray&, const QString&, Error* error)
{
    setError(error, Error(NSOSStatusErrorDomain, unimpErr));
    return false;
}

std::optional<QByteArray> Document::dataOfType(const QString&, Error* error)
{
    setError(error, Error(NSOSStatusErrorDomain, unimpErr));
    return std::nullopt;
}

bool Document::readFromURL(const QUrl& url, const QString& typeName, Error* error)
{
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, Error::make(QStringLiteral("NSCocoaErrorDomain"), 260, file.errorString()));
        return false;
    }
    if (!readFromData(file.readAll(), typeName, error))
        return false;
    m_fileURL = url;
    m_fileType = typeName;
    return true;
}

bool Document::writeToURL(const QUrl& url, const QString& typeName, Error* error)
{
    const std::optional<QByteArray> data = dataOfType(typeName, error);
    if (!data)
        return false;
    QSaveFile file(url.toLocalFile());
    if (!file.open(QIODevice::WriteOnly) || file.write(*data) != data->size() || !file.commit()) {
        setError(error, Error::make(QStringLiteral("NSCocoaErrorDomain"), 512, file.errorString()));
        return false;
    }
    m_fileURL = url;
    m_fileType = typeName;
    m_changeCount = 0;
    return true;
}
