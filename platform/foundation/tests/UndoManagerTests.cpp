// The undo manager over QUndoStack: groups closed at the checkpoint, redo made of what undoing
// registers, registration switched off, and the document's unimplemented reading and writing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "platform/foundation/Document.h"
#include "platform/foundation/UndoManager.h"

namespace
{
// A value whose setter registers its own undo, as model setters do.
struct Value {
    UndoManager* undo;
    int v = 0;
    void set(int n)
    {
        const int old = v;
        v = n;
        undo->registerUndo([this, old] { set(old); });
    }
};
} // namespace

TEST(UndoManager, OneGroupPerCheckpointAndRedoFromWhatUndoRegisters)
{
    UndoManager undo;
    int checkpoints = 0;
    QObject::connect(&undo, &UndoManager::didCheckpoint, [&] { ++checkpoints; });
    Value x{&undo};
    x.set(1);
    x.set(2);
    undo.setActionName("Two steps");
    EXPECT_TRUE(undo.groupIsOpen());
    EXPECT_EQ(undo.undoActionName(), "Two steps");
    undo.checkpoint();
    x.set(3);
    QCoreApplication::processEvents(); // the event loop closes the group
    EXPECT_FALSE(undo.groupIsOpen());
    EXPECT_EQ(checkpoints, 2);

    undo.undo();
    EXPECT_EQ(x.v, 2);
    undo.undo();
    EXPECT_EQ(x.v, 0);
    EXPECT_EQ(undo.redoActionName(), "Two steps");
    undo.redo();
    EXPECT_EQ(x.v, 2);
    undo.undo();
    EXPECT_EQ(x.v, 0);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_TRUE(undo.canRedo());

    undo.disableUndoRegistration();
    x.set(7);
    undo.enableUndoRegistration();
    EXPECT_FALSE(undo.groupIsOpen());
    EXPECT_TRUE(undo.canRedo());
}

TEST(Document, BaseReadsAndWritesNothingAndWritesSafely)
{
    struct Text : Document {
        QByteArray text;
        bool readFromData(const QByteArray& d, const QString&, Error*) override
        {
            text = d;
            return true;
        }
        std::optional<QByteArray> dataOfType(const QString&, Error* error) override
        {
            if (text.isEmpty()) {
                setError(error, Error(NSOSStatusErrorDomain, unimpErr));
                return std::nullopt;
            }
            return text;
        }
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.txt");
    Document base;
    Error error;
    EXPECT_FALSE(base.readFromData("x", "t", &error));
    EXPECT_EQ(error.code(), -4);

    Text doc;
    doc.text = "first";
    ASSERT_TRUE(doc.writeToURL(QUrl::fromLocalFile(path), "text", &error));
    doc.text.clear();
    EXPECT_FALSE(doc.writeToURL(QUrl::fromLocalFile(path), "text", &error)); // a failed save
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "first"); // leaves the old file whole
    f.close();
    EXPECT_TRUE(doc.readFromURL(QUrl::fromLocalFile(path), "text", &error));
    EXPECT_EQ(doc.text, "first");
    EXPECT_FALSE(doc.readFromURL(QUrl::fromLocalFile(dir.filePath("none")), "text", &error));
}
