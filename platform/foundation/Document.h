#pragma once
// The base of a document: its file type and URL, reading and writing through data with their
// errors, a change count, and its undo manager. Writing goes to a temporary file beside the
// target, renamed over it once complete, so a failed write never damages the old file.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/foundation/UndoManager.h"

// The platform's status-code domain; -4 is "not implemented".
inline const QString NSOSStatusErrorDomain = QStringLiteral("NSOSStatusErrorDomain");
inline constexpr qint64 unimpErr = -4;

class Document : public QObject
{
    Q_OBJECT
public:
    explicit Document(QObject* parent = nullptr);
    ~Document() override;

    QString fileType() const { return m_fileType; }
    void setFileType(const QString& type) { m_fileType = type; }
    QUrl fileURL() const { return m_fileURL; }
    void setFileURL(const QUrl& url) { m_fileURL = url; }
    UndoManager* undoManager() { return &m_undoManager; }

    // What a document class answers; the base reads and writes nothing.
    virtual bool readFromData(const QByteArray& data, const QString& typeName, Error* error);
    virtual std::optional<QByteArray> dataOfType(const QString& typeName, Error* error);
    static bool autosavesInPlace() { return false; }

    // Reads the file's bytes and hands them to readFromData; on success the URL and type are kept.
    bool readFromURL(const QUrl& url, const QString& typeName, Error* error);
    // dataOfType written with write-then-rename; on success the change count is cleared.
    bool writeToURL(const QUrl& url, const QString& typeName, Error* error);

    bool isDocumentEdited() const { return m_changeCount != 0; }
    void updateChangeCount(int delta) { m_changeCount += delta; }
    void clearChangeCount() { m_changeCount = 0; }

private:
    QString m_fileType;
    QUrl m_fileURL;
    UndoManager m_undoManager;
    int m_changeCount = 0;
};
