// The undo manager over QUndoStack: groups closed at the checkpoint, redo made of what undoing
// registers, registration switched off, and the document's unimplemented reading and writing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>
#include <thread>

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

TEST(UndoManager, ExplicitGroupSpansTurnsOfTheEventLoopAndNamesOnce)
{
    UndoManager undo;
    int closed = 0, undone = 0, redone = 0;
    QObject::connect(&undo, &UndoManager::didCloseUndoGroup, [&] { ++closed; });
    QObject::connect(&undo, &UndoManager::didUndoChange, [&] { ++undone; });
    QObject::connect(&undo, &UndoManager::didRedoChange, [&] { ++redone; });
    Value x{&undo};
    undo.beginUndoGrouping();
    undo.setActionName("Drag");
    x.set(1);
    QCoreApplication::processEvents(); // the gesture is still going on
    x.set(2);
    undo.beginUndoGrouping(); // nested groups belong to the outer one
    x.set(3);
    undo.endUndoGrouping();
    EXPECT_TRUE(undo.groupIsOpen());
    EXPECT_EQ(closed, 0);
    undo.endUndoGrouping();
    EXPECT_FALSE(undo.groupIsOpen());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(undo.undoActionName(), "Drag");

    // A checkpoint without registrations is no change; an empty explicit group leaves no step.
    undo.checkpoint();
    undo.beginUndoGrouping();
    undo.endUndoGrouping();
    EXPECT_EQ(closed, 1);
    undo.undo();
    EXPECT_EQ(x.v, 0);
    EXPECT_FALSE(undo.canUndo());
    undo.redo();
    EXPECT_EQ(x.v, 3);
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(redone, 1);

    undo.removeAllActions();
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(undo.canRedo());
}

namespace
{
// A document of one text value whose edits register undo, written as its bytes.
struct TextDocument : Document {
    explicit TextDocument(bool autosaves = false) { setAutosavesInPlace(autosaves); }
    QByteArray text;
    int writes = 0;
    void edit(const QByteArray& t)
    {
        const QByteArray old = text;
        text = t;
        undoManager()->registerUndo([this, old] { edit(old); });
    }
    bool readFromData(const QByteArray& d, const QString&, Error*) override
    {
        text = d;
        return true;
    }
    std::optional<QByteArray> dataOfType(const QString&, Error*) override
    {
        ++writes;
        return text;
    }
};

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}
} // namespace

TEST(Document, ChangeCountFollowsUndoGroupsAndSavesClearIt)
{
    QTemporaryDir dir;
    TextDocument doc;
    doc.edit("a");
    EXPECT_FALSE(doc.isDocumentEdited()); // the group is still open
    doc.undoManager()->checkpoint();
    EXPECT_EQ(doc.changeCount(), 1);
    doc.edit("b");
    doc.edit("c");
    QCoreApplication::processEvents(); // one gesture: one change
    EXPECT_EQ(doc.changeCount(), 2);
    doc.undoManager()->undo();
    EXPECT_EQ(doc.changeCount(), 1);
    EXPECT_EQ(doc.text, "a");
    doc.undoManager()->redo();
    EXPECT_EQ(doc.changeCount(), 2);
    doc.undoManager()->disableUndoRegistration();
    doc.edit("quiet");
    doc.undoManager()->enableUndoRegistration();
    doc.undoManager()->checkpoint();
    EXPECT_EQ(doc.changeCount(), 2);

    doc.setFileType("text");
    doc.setFileURL(QUrl::fromLocalFile(dir.filePath("t.txt")));
    ASSERT_TRUE(doc.saveDocument());
    EXPECT_FALSE(doc.isDocumentEdited());
    EXPECT_FALSE(doc.hasUnautosavedChanges());
    doc.undoManager()->undo(); // back past the saved state is a change too
    EXPECT_TRUE(doc.isDocumentEdited());
    doc.updateChangeCount(Document::ChangeCleared);
    doc.updateChangeCount(Document::ChangeDone); // an edit without undo
    EXPECT_TRUE(doc.hasUnautosavedChanges());
    doc.updateChangeCount(Document::ChangeAutosaved);
    EXPECT_FALSE(doc.hasUnautosavedChanges());
    EXPECT_TRUE(doc.isDocumentEdited());

    TextDocument unnamed;
    unnamed.updateChangeCount(Document::ChangeDone);
    Error error;
    EXPECT_FALSE(unnamed.saveDocument(&error)); // no file to write to
    EXPECT_FALSE(error.isNull());
    EXPECT_TRUE(unnamed.isDocumentEdited());
}

TEST(Document, AutosavesInPlaceAfterTheDelayAndNotAfterClose)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("auto.txt");
    TextDocument doc(true);
    EXPECT_TRUE(doc.isAutosavingInPlace());
    doc.setAutosavingDelay(10);
    doc.setFileType("text");
    doc.edit("unsaved before the file is known");
    doc.undoManager()->checkpoint();
    EXPECT_EQ(contents(path), "<none>");
    doc.setFileURL(QUrl::fromLocalFile(path));
    bool ok = false;
    QObject::connect(&doc, &Document::didAutosave, [&](bool r) { ok = r; });
    QElapsedTimer wait;
    wait.start();
    while (doc.hasUnautosavedChanges() && wait.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(ok);
    EXPECT_EQ(contents(path), "unsaved before the file is known");

    // Several edits before the delay passes are written once; nothing left, nothing written.
    doc.setAutosavingDelay(200);
    const int writes = doc.writes;
    doc.edit("x");
    doc.undoManager()->checkpoint();
    doc.edit("y");
    doc.undoManager()->checkpoint();
    wait.restart();
    while (doc.hasUnautosavedChanges() && wait.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(doc.writes, writes + 1);
    EXPECT_TRUE(doc.autosave());
    EXPECT_EQ(doc.writes, writes + 1);

    doc.close();
    doc.setAutosavingDelay(1);
    doc.edit("after close");
    doc.undoManager()->checkpoint();
    wait.restart();
    while (wait.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(contents(path), "y");
    EXPECT_TRUE(doc.hasUnautosavedChanges());
}

TEST(Document, AnAutosaveWaitingOnTheDiskLeavesTheMainThreadFreeAndItsWritesLandInOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("slow.txt");
    TextDocument doc(true);
    doc.setAutosavingDelay(1);
    doc.setFileType("text");
    doc.setFileURL(QUrl::fromLocalFile(path));
    int autosaves = 0;
    QObject::connect(&doc, &Document::didAutosave, [&](bool ok) { autosaves += ok ? 1 : 100; });
    const auto spinUntil = [](auto&& done) {
        QElapsedTimer wait;
        wait.start();
        while (!done() && wait.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    };

    // The disk holds the writer: the autosave's data is taken, the main thread runs on and the
    // change stays unautosaved; an edit meanwhile is taken by a second autosave behind the first.
    // Held by a flag the writer waits on, let go when the test ends whatever happens, so that a
    // failed check never leaves the shared writer waiting.
    struct Disk {
        std::mutex lock;
        std::condition_variable changed;
        bool held = false;
        void hold()
        {
            std::lock_guard g(lock);
            held = true;
        }
        void release()
        {
            std::lock_guard g(lock);
            held = false;
            changed.notify_all();
        }
        void waitWhileHeld()
        {
            std::unique_lock g(lock);
            changed.wait(g, [&] { return !held; });
        }
        ~Disk()
        {
            release();
            Document::writerQueue()->sync([] {});
        }
    } disk;
    disk.hold();
    Document::writerQueue()->async([&] { disk.waitWhileHeld(); });
    doc.edit("first");
    doc.undoManager()->checkpoint();
    ASSERT_TRUE(spinUntil([&] { return doc.writes == 1; }));
    doc.edit("second");
    doc.undoManager()->checkpoint();
    ASSERT_TRUE(spinUntil([&] { return doc.writes == 2; }));
    QElapsedTimer free;
    free.start();
    while (free.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(contents(path), "<none>");
    EXPECT_TRUE(doc.hasUnautosavedChanges());
    EXPECT_EQ(autosaves, 0);

    disk.release();
    ASSERT_TRUE(spinUntil([&] { return autosaves == 2; }));
    EXPECT_EQ(contents(path), "second");
    EXPECT_FALSE(doc.hasUnautosavedChanges());
    EXPECT_FALSE(doc.isDocumentEdited());

    // close() returns once the write it follows is on disk.
    disk.hold();
    Document::writerQueue()->async([&] { disk.waitWhileHeld(); });
    doc.edit("third");
    doc.undoManager()->checkpoint();
    ASSERT_TRUE(spinUntil([&] { return doc.writes == 3; }));
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        disk.release();
    });
    doc.close();
    EXPECT_EQ(contents(path), "third");
    later.join();

    // A write that fails leaves the change unautosaved.
    TextDocument lost(true);
    lost.setAutosavingDelay(1);
    lost.setFileType("text");
    lost.setFileURL(QUrl::fromLocalFile(dir.filePath("no/such/folder/x.txt")));
    bool failed = false;
    QObject::connect(&lost, &Document::didAutosave, [&](bool ok) { failed = !ok; });
    lost.edit("x");
    lost.undoManager()->checkpoint();
    ASSERT_TRUE(spinUntil([&] { return failed; }));
    EXPECT_TRUE(lost.hasUnautosavedChanges());
}
