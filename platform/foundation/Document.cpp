#include "platform/foundation/Document.h"

#include <QFile>
#include <QSaveFile>

Document::Document(QObject* parent) : QObject(parent), m_autosaveTimer(this)
{
    m_autosaveTimer.setSingleShot(true);
    m_autosaveTimer.setInterval(5000);
    connect(&m_autosaveTimer, &QTimer::timeout, this, [this] { autosave(); });
    connect(&m_undoManager, &UndoManager::didCloseUndoGroup, this, [this] { updateChangeCount(ChangeDone); });
    connect(&m_undoManager, &UndoManager::didUndoChange, this, [this] { updateChangeCount(ChangeUndone); });
    connect(&m_undoManager, &UndoManager::didRedoChange, this, [this] { updateChangeCount(ChangeRedone); });
}

Document::~Document() = default;

void Document::setFileURL(const QUrl& url)
{
    m_fileURL = url;
    scheduleAutosave();
}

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
    updateChangeCount(ChangeCleared);
    return true;
}

bool Document::writeToURL(const QUrl& url, const QString& typeName, Error* error)
{
    if (!url.isLocalFile()) {
        setError(error, Error::make(QStringLiteral("NSCocoaErrorDomain"), 518,
                                    QStringLiteral("The document has no file to be written to.")));
        return false;
    }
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
    updateChangeCount(ChangeCleared);
    return true;
}

bool Document::saveDocument(Error* error)
{
    return writeToURL(m_fileURL, m_fileType, error);
}

bool Document::autosave(Error* error)
{
    m_autosaveTimer.stop();
    if (!hasUnautosavedChanges())
        return true;
    const bool ok = writeToURL(m_fileURL, m_fileType, error);
    emit didAutosave(ok);
    return ok;
}

void Document::close()
{
    m_closed = true;
    m_autosaveTimer.stop();
}

void Document::updateChangeCount(ChangeType change)
{
    const int before = m_changeCount;
    const int beforeAutosaved = m_autosavedChangeCount;
    switch (change) {
    case ChangeDone:
    case ChangeRedone:
        ++m_changeCount;
        break;
    case ChangeUndone:
        --m_changeCount;
        break;
    case ChangeCleared:
    case ChangeReadOtherContents:
        m_changeCount = 0;
        m_autosavedChangeCount = 0;
        break;
    case ChangeAutosaved:
        m_autosavedChangeCount = m_changeCount;
        break;
    }
    if (hasUnautosavedChanges())
        scheduleAutosave();
    else
        m_autosaveTimer.stop();
    if (before != m_changeCount || beforeAutosaved != m_autosavedChangeCount)
        emit changeCountChanged();
}

void Document::setAutosavesInPlace(bool on)
{
    m_autosaving = on;
    if (on)
        scheduleAutosave();
    else
        m_autosaveTimer.stop();
}

void Document::scheduleAutosave()
{
    if (m_autosaving && !m_closed && m_fileURL.isLocalFile() && hasUnautosavedChanges() &&
        !m_autosaveTimer.isActive())
        m_autosaveTimer.start();
}
