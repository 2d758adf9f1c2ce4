#include "platform/foundation/Document.h"

#include <QFile>
#include <QPointer>
#include <QSaveFile>

namespace
{

// One writer for every document: it runs the writes in the order they were queued. Never
// destroyed, so that a document that outlives the other statics can still wait on it.
const dispatch::QueuePtr& documentWriter()
{
    static const auto* queue = new dispatch::QueuePtr(dispatch::createSerial(
        QStringLiteral("com.quillonmedia.documentWriter"), dispatch::Threading::Dedicated));
    return *queue;
}

// Write-then-rename (QSaveFile flushes the data to disk before the rename).
bool writeFile(const QString& path, const QByteArray& data, QString* failure)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        *failure = file.errorString();
        return false;
    }
    return true;
}

} // namespace

dispatch::QueuePtr Document::writerQueue()
{
    return documentWriter();
}

Document::Document(QObject* parent) : QObject(parent), m_autosaveTimer(this)
{
    m_autosaveTimer.setSingleShot(true);
    m_autosaveTimer.setInterval(5000);
    connect(&m_autosaveTimer, &QTimer::timeout, this, [this] { autosaveInBackground(); });
    connect(&m_undoManager, &UndoManager::didCloseUndoGroup, this, [this] { updateChangeCount(ChangeDone); });
    connect(&m_undoManager, &UndoManager::didUndoChange, this, [this] { updateChangeCount(ChangeUndone); });
    connect(&m_undoManager, &UndoManager::didRedoChange, this, [this] { updateChangeCount(ChangeRedone); });
}

Document::~Document()
{
    waitForQueuedWrites();
}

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
    // Behind the writes already queued, so that none of them lands over this one.
    bool written = false;
    QString failure;
    const QString path = url.toLocalFile();
    documentWriter()->sync([&] { written = writeFile(path, *data, &failure); });
    if (!written) {
        setError(error, Error::make(QStringLiteral("NSCocoaErrorDomain"), 512, failure));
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

void Document::autosaveInBackground()
{
    m_autosaveTimer.stop();
    if (!hasUnautosavedChanges() || m_closed)
        return;
    if (!m_fileURL.isLocalFile()) {
        autosave();
        return;
    }
    Error error;
    std::optional<QByteArray> data = dataOfType(m_fileType, &error);
    if (!data) {
        emit didAutosave(false);
        return;
    }
    ++m_queuedWrites;
    const quint64 written = m_edits;
    // The guard travels on to the main queue rather than being copied: a QPointer is let go on the
    // thread that checks it, never on the writer's while the document is deleted on main.
    documentWriter()->async([self = QPointer<Document>(this), path = m_fileURL.toLocalFile(),
                             data = std::move(*data), written]() mutable {
        QString failure;
        const bool ok = writeFile(path, data, &failure);
        dispatch::main()->async([self = std::move(self), written, ok] {
            if (self)
                self->backgroundWriteFinished(written, ok);
        });
    });
}

void Document::backgroundWriteFinished(quint64 writtenEdits, bool ok)
{
    if (m_queuedWrites > 0)
        --m_queuedWrites;
    // A failed write leaves the change unautosaved, tried again at the next change; a change made
    // while the file was written stays to be written.
    if (ok && m_edits == writtenEdits)
        updateChangeCount(ChangeCleared);
    emit didAutosave(ok);
}

void Document::waitForQueuedWrites()
{
    // Their outcomes may still be on their way to the main queue (or never get there once its
    // loop has ended); the files are written either way.
    if (m_queuedWrites > 0)
        documentWriter()->sync([] {});
    m_queuedWrites = 0;
}

void Document::close()
{
    m_closed = true;
    m_autosaveTimer.stop();
    waitForQueuedWrites();
}

void Document::updateChangeCount(ChangeType change)
{
    const int before = m_changeCount;
    const int beforeAutosaved = m_autosavedChangeCount;
    if (change != ChangeCleared && change != ChangeAutosaved)
        ++m_edits;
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
