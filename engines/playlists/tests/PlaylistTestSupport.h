/*
 * Gives the playlist tests a small working session whose inputs, clips and thumbnails are set by
 * hand. SessionFixture installs Factory before it makes the session, so the session's clips
 * document is a Document the test can reach and fill through addClip, while addInput hands the
 * session a FakeInput whose frame records decide the file positions. The session owns the inputs
 * and the document, the fixture owns the clips, and the raw pointers passed around only observe
 * them. ScriptedThumbnails stands apart from the session and replaces the item class's shared
 * thumbnail requester for as long as it lives.
 */
#pragma once
// Fakes the items meet in a session: an input engine answering file positions from its frame
// records, its recording reader, clips with their identity and input, the clips document, and a
// factory that gives the session that document. Python (plistlib, json, PIL, struct) runs as the
// independent reader of what the items write.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cmath>
#include <thread>

#include "engines/frames/QLNTimeStampedFrame.h"
#include "engines/playlists/PlaylistItem.h"
#include "engines/playlists/tests/PrintQString.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PeerTools.h"
#include "playout/devices/QLNDeviceController.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/model/ClipMarkersDocument.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace playlisttest
{

class FakeReader : public QLNEngineFileReader
{
public:
    QUrl fileURL() const override { return url; }
    uint64_t bytesPerSecond() const override { return bytes; }
    uint64_t usedHeaderSize() const override { return header; }
    QUrl url;
    uint64_t bytes = 0;
    uint64_t header = 0;
};

// Answers file positions as the input engine does: the record nearest the time stamp's session
// frame, its file frame over the frame rate.
class FakeInput : public QLNVantrelInputEngine
{
public:
    explicit FakeInput(QString id, double fps = 25) : m_id(std::move(id)), m_fps(fps) {}
    QString inputUniqueID() const override { return m_id; }
    QVariantMap dictionaryRepresentation() const override
    {
        return {{QStringLiteral("InputUniqueID"), m_id}};
    }
    // An empty URL means that the input has no file. The reader is mutable because this const
    // method hands out a non-const pointer to it.
    QLNEngineFileReader* fileReader() const override { return reader.url.isEmpty() ? nullptr : &reader; }
    double fileOffsetInSecondsForTimeStamp(double t) const override
    {
        // Without records there is no nearest one, and best would stay null below.
        if (records.empty())
            return 0;
        // Rounds to the nearest frame, halves away from zero, with copysign giving the offset the
        // sign of t. The constant is the double just below 0.5: adding 0.5 itself would lift
        // 0.49999999999999994 to 1.
        const double n = std::trunc(t * m_fps + std::copysign(0.49999999999999994, t));
        const engines::QLNTimeStampedFrame* best = nullptr;
        // The strict comparison lets the earlier record win a tie. The casts come before the
        // subtraction so that a difference can be negative. After addRecords(100, 0, 50) at 25
        // fps, 4.4 s is frame 110 and gives file frame 10, or 0.4 s; 10 s lies past the records
        // and gives the last one, file frame 49, or 1.96 s.
        for (const auto& r : records)
            if (!best ||
                std::fabs(double(r->tsFrameNumber()) - n) < std::fabs(double(best->tsFrameNumber()) - n))
                best = r.get();
        return double(best->fileFrameNumber()) / m_fps;
    }
    // Frames tsFrom.. with file frames fileFrom..; time stamps stream time / fps.
    void addRecords(uint64_t tsFrom, uint64_t fileFrom, int count)
    {
        // Session and file numbers advance together within one call, so a gap or jump between them
        // takes a second call with other starting numbers.
        for (int i = 0; i < count; ++i) {
            auto f = engines::QLNTimeStampedFrame::create();
            f->setTsFrameNumber(tsFrom + uint64_t(i));
            f->setTimeStamp(double(tsFrom + uint64_t(i)) / m_fps);
            f->setFileFrameNumber(fileFrom + uint64_t(i));
            f->setFileRecordingFrameNumber(fileFrom + uint64_t(i));
            records.push_back(f);
        }
    }
    std::vector<engines::QLNTimeStampedFrameRef> records;
    mutable FakeReader reader;

private:
    QString m_id;
    double m_fps;
};

class Clip : public ClipMarkerInfo
{
public:
    QString uniqueID() const override { return id; }
    QLNVantrelSession* session() const override { return owner; }
    QString defaultInputUniqueID() const override { return input; }
    QString id;
    QLNVantrelSession* owner = nullptr;
    QString input;
};

class Document : public ClipMarkersDocument
{
public:
    void enumerateClipsAndMarkersUsingBlock(
        const std::function<void(ClipMarkerInfo*, bool&)>& block) const override
    {
        bool stop = false;
        for (Clip* c : clips) {
            block(c, stop);
            // The flag is read after each call, so the clip that sets it is still visited and the
            // next one is not.
            if (stop)
                break;
        }
    }
    // Not owned: in the fixture the clips live in its own list, which must keep them while the
    // document is used.
    std::vector<Clip*> clips;
};

class Factory : public QLNSessionObjectFactory
{
public:
    std::unique_ptr<ClipMarkersDocument> createClipMarkersDocument() override
    {
        auto d = std::make_unique<Document>();
        // Remembered before ownership passes to the caller; the pointer holds the latest document
        // and is valid only while its owner keeps it.
        made = d.get();
        return d;
    }
    QLNDeviceController& deviceController() override
    {
        // Static, so one controller serves every factory in the process. The folder is made first
        // and therefore outlives the controller that was given its path.
        static QTemporaryDir noPlugins;
        static QLNDeviceController devices(
            QLNDeviceController::Options{noPlugins.path(), nullptr, nullptr, std::nullopt});
        return devices;
    }
    Document* made = nullptr;
};

// Runs the main queue until done() or the time is up (generous: the machine is shared).
template <typename F> bool runUntil(F&& done, double seconds = 60)
{
    QElapsedTimer t;
    t.start();
    // The condition is asked before the clock, so it gets at least one chance, and a last one
    // after the final wait.
    while (!done()) {
        if (t.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep leaves time to other threads when no events are waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Records every thumbnail request; answers from a script (empty data by default).
struct ScriptedThumbnails {
    struct Request {
        QUrl url;
        int32_t width, height;
        double time;
        bool precisely;
    };
    // The requester is static and captures this object, so only one instance can be in charge at a
    // time and it must stay where it was built.
    ScriptedThumbnails()
    {
        engines::PlaylistItem::setThumbnailRequester([this](const QUrl& url, int32_t w, int32_t h, double t,
                                                            bool p,
                                                            engines::PlaylistItem::ThumbnailHandler done) {
            requests.push_back({url, w, h, t, p});
            // Answers at once, inside the request, and uses up one scripted answer each time.
            done(answers.empty() ? QByteArray() : answers.takeFirst());
        });
    }
    // Removes the requester, which would otherwise keep a pointer to a dead object.
    ~ScriptedThumbnails() { engines::PlaylistItem::setThumbnailRequester({}); }
    std::vector<Request> requests;
    QList<QByteArray> answers;
};

inline peer::ToolRun python(const QString& script, const QStringList& args = {})
{
    // With -c, Python puts the further arguments at sys.argv[1] onwards.
    return peer::runTool(QStringLiteral("/usr/bin/python3"),
                         QStringList{QStringLiteral("-c"), script} + args);
}

// A session package in a temporary folder, with the fake document and a 1080i50 video mode.
class SessionFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Done before the session exists, so that settings go to the temporary folder and not to
        // the user's own defaults.
        UserDefaults::standardUserDefaults().setStorePath(dir.filePath(QStringLiteral("defaults.plist")));
        auto f = std::make_unique<Factory>();
        // The raw pointer is taken before the move and stays good until TearDown installs null.
        factory = f.get();
        QLNSessionObjectFactory::install(std::move(f));
        session = std::make_unique<QLNVantrelSession>();
        ASSERT_TRUE(session->createPackageAtURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Day.rpl"))),
                                                nullptr));
        session->setVideoMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080i50")));
        ASSERT_TRUE(session->videoMode());
        // Can be read only after the package is made, since the factory has to have been asked for
        // a document by then.
        document = factory->made;
        ASSERT_NE(document, nullptr);
        QLNVantrelSessionsController::sharedController().setCurrentSession(session.get());
    }
    void TearDown() override
    {
        // Undoes SetUp from the outside in: the shared controller lets go of the session before it
        // is destroyed, and the session goes before the factory that served it.
        QLNVantrelSessionsController::sharedController().setCurrentSession(nullptr);
        session.reset();
        QLNSessionObjectFactory::install(nullptr);
        runUntil([] { return true; });
        UserDefaults::standardUserDefaults().setStorePath(QString());
    }
    FakeInput* addInput(const QString& id, bool enabled = true)
    {
        auto e = std::make_unique<FakeInput>(id);
        // Kept for the caller, since the session takes ownership on the next line.
        FakeInput* raw = e.get();
        session->addInputEngine(std::move(e));
        raw->setEnabled(enabled);
        return raw;
    }
    Clip* addClip(const QString& id, double in, double out, const QString& input)
    {
        auto c = std::make_unique<Clip>();
        c->id = id;
        c->owner = session.get();
        c->input = input;
        c->setName(QStringLiteral("Clip ") + id);
        c->setInPoint(in);
        c->setOutPoint(out);
        // The duration is derived, not passed: in 100 and out 112.5 give 12.5.
        c->setDuration(out - in);
        document->clips.push_back(c.get());
        // The list holds pointers, so when it grows the clips stay in place and the addresses
        // given to the document remain valid.
        clips.push_back(std::move(c));
        return clips.back().get();
    }

    // Declared first and so destroyed last, after the session whose package lies in it.
    QTemporaryDir dir;
    Factory* factory = nullptr;
    Document* document = nullptr;
    std::unique_ptr<QLNVantrelSession> session;
    std::vector<std::unique_ptr<Clip>> clips;
};

} // namespace playlisttest
