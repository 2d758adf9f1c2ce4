#pragma once
// The base of a document: its file type and URL, reading and writing through data with their
// errors, a change count kept by its undo manager, and autosave in place.
//
// Every closed undo group counts one change done, an undo one change undone, a redo one redone;
// updateChangeCount also takes explicit changes (an edit that has no undo). A document that
// autosaves in place and has a file URL writes itself there a short delay after a change (on
// the thread it lives on, which needs an event loop), and when asked. Writing goes to a
// temporary file beside the target, renamed over it once complete, so a failed or interrupted
// write never damages the old file.
//
// The delayed autosave takes the document's data on its own thread and leaves the write (the
// flush to disk and the rename, which can take hundreds of milliseconds) to a writer thread that
// every document shares; its outcome comes back on the main queue, and only then does the change
// count call the file written. Writes reach the disk in the order they were asked for: a
// save, an autosave asked for directly and close() wait for the writes queued before them.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <optional>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/UndoManager.h"

// The platform's status-code domain; -4 is "not implemented".
inline const QString NSOSStatusErrorDomain = QStringLiteral("NSOSStatusErrorDomain");
inline constexpr qint64 unimpErr = -4;

class Document : public QObject
{
    Q_OBJECT
public:
    // The platform's change kinds, with its numbers.
    enum ChangeType {
        ChangeDone = 0,
        ChangeUndone = 1,
        ChangeCleared = 2,
        ChangeReadOtherContents = 3,
        ChangeAutosaved = 4,
        ChangeRedone = 5,
    };

    explicit Document(QObject* parent = nullptr);
    ~Document() override;

    QString fileType() const { return m_fileType; }
    void setFileType(const QString& type) { m_fileType = type; }
    QUrl fileURL() const { return m_fileURL; }
    void setFileURL(const QUrl& url);
    UndoManager* undoManager() { return &m_undoManager; }

    // What a document class answers; the base reads and writes nothing.
    virtual bool readFromData(const QByteArray& data, const QString& typeName, Error* error);
    virtual std::optional<QByteArray> dataOfType(const QString& typeName, Error* error);
    // The class setting; a subclass that autosaves also turns it on with setAutosavesInPlace.
    static bool autosavesInPlace() { return false; }

    // Reads the file's bytes and hands them to readFromData; on success the URL and type are
    // kept and the document counts as unchanged. A failure leaves both as they were.
    virtual bool readFromURL(const QUrl& url, const QString& typeName, Error* error);
    // dataOfType written with write-then-rename; on success the URL and type are kept and the
    // change count is cleared.
    virtual bool writeToURL(const QUrl& url, const QString& typeName, Error* error);
    // Writes the document to its file URL with its file type.
    bool saveDocument(Error* error = nullptr);
    // Writes it in place now when it has changes that autosave has not written.
    bool autosave(Error* error = nullptr);
    // Stops autosaving and waits for the writes already queued; a subclass releases its
    // contents. Unsaved changes are not written.
    virtual void close();

    int changeCount() const { return m_changeCount; }
    bool isDocumentEdited() const { return m_changeCount != 0; }
    bool hasUnautosavedChanges() const { return m_changeCount != m_autosavedChangeCount; }
    void updateChangeCount(ChangeType change);

    // The writer every document shares (a test holds it to stand for a slow disk).
    static dispatch::QueuePtr writerQueue();

    bool isAutosavingInPlace() const { return m_autosaving; }
    int autosavingDelay() const { return m_autosaveTimer.interval(); }
    // Milliseconds between a change and the autosave it causes (5000 by default).
    void setAutosavingDelay(int ms) { m_autosaveTimer.setInterval(ms); }

signals:
    void changeCountChanged();
    // After every write attempt of autosave (false with the error logged by the caller's
    // observer; the change stays unautosaved and is tried again at the next change).
    void didAutosave(bool ok);

protected:
    void setAutosavesInPlace(bool on);

private:
    void scheduleAutosave();
    // The timer's autosave: the data taken here, written by the shared writer.
    void autosaveInBackground();
    void backgroundWriteFinished(quint64 writtenEdits, bool ok);
    void waitForQueuedWrites();

    QString m_fileType;
    QUrl m_fileURL;
    UndoManager m_undoManager;
    QTimer m_autosaveTimer;
    int m_changeCount = 0;
    // The change count that the file on disk holds.
    int m_autosavedChangeCount = 0;
    bool m_autosaving = false;
    bool m_closed = false;
    // Background writes queued and not yet reported back.
    int m_queuedWrites = 0;
    // Counts every change of the contents (done, undone, redone, read), never going back, so that
    // a write's outcome can tell whether the document changed while it was written.
    quint64 m_edits = 0;
};
