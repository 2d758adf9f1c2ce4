// A recording reopened from its stored engine dictionary, as a reopened session makes it, and
// resumed: an index outside the session is left as it is, and an index cut short never lets
// the resumed recording write over frames of the movie (ffmpeg's packet hashes, the index read
// by Python's struct module against the movie).
#include <QCryptographicHash>

#include "InputEngineMoviePeer.h"
#include "InputEngineTestSupport.h"
#include "engines/input/QLNInputEngineForms.h"

using namespace inputtest;

namespace
{

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray fileHash(const QString& path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (f.open(QIODevice::ReadOnly))
        h.addData(&f);
    return h.result();
}

// The hash of each video packet's bytes, in file order.
QStringList packetHashes(const QString& movie)
{
    const peer::ToolRun r =
        peer::runTool(q("ffmpeg"), {q("-nostdin"), q("-v"), q("error"), q("-i"), movie, q("-map"), q("0:v"),
                                    q("-c"), q("copy"), q("-f"), q("framemd5"), q("-")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList hashes;
    for (const QString& line : QString::fromUtf8(r.out).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('#')) || line.trimmed().isEmpty())
            continue;
        hashes << line.section(QLatin1Char(','), -1).trimmed();
    }
    return hashes;
}

class ResumeTest : public InputEngineTest
{
protected:
    // Records a little over three seconds of input 0 (a partial second at the end, most of the
    // time), stops, and hands back the engine's stored dictionary; the engine leaves the session.
    QVariantMap recordAndClose(QString* movie, QString* index)
    {
        newSession();
        Engine* e = engineForInput(0);
        EXPECT_TRUE(e);
        if (!e)
            return {};
        recordFrames(e, 150);
        spin(0.4);
        stop({e});
        *movie = e->files().recordingFileURL().toLocalFile();
        *index = e->timeStampedFramesURL().toLocalFile();
        const QVariantMap d = e->dictionaryRepresentation();
        session->removeInputEngine(e);
        return d;
    }
    // The engine a reopened session makes of the dictionary, bound to input 0 and enabled (the
    // session then starts it and resumes its recording).
    Engine* reopen(const QVariantMap& d)
    {
        auto made = QLNSessionObjectFactory::shared().createInputEngine(d, session.get(),
                                                                        &session->engineController());
        auto* engine = dynamic_cast<Engine*>(made.get());
        EXPECT_TRUE(engine);
        if (!engine)
            return nullptr;
        session->addInputEngine(std::move(made));
        engine->loadTimeStampedFramesFromFile();
        engine->setSelectedInput(plugin->input(0));
        session->enableInputEngine(engine, false);
        return engine;
    }
};

} // namespace

// A stored session names a movie and an index outside its folder: both are read, and the resume
// is refused with a word instead of cutting the index (or appending to someone else's movie).
TEST_F(ResumeTest, AnIndexOutsideTheSessionIsLeftAsItIsByAResume)
{
    if (!peer::havePrograms({"ffprobe"}))
        GTEST_SKIP() << "peer programs missing";
    QString movie, index;
    QVariantMap d = recordAndClose(&movie, &index);
    ASSERT_FALSE(d.isEmpty());
    const QString elsewhere = dir.filePath(q("Elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString otherMovie = QDir(elsewhere).filePath(QFileInfo(movie).fileName());
    const QString otherIndex = QDir(elsewhere).filePath(QFileInfo(index).fileName());
    ASSERT_TRUE(QFile::copy(movie, otherMovie));
    ASSERT_TRUE(QFile::copy(index, otherIndex));
    d.remove(engines::QLNInputRelativeFilePathKey);
    d.remove(engines::QLNInputTimeStampedFramesRelativeFilePathKey);
    d.insert(engines::QLNInputAbsoluteFilePathKey, otherMovie);
    d.insert(engines::QLNInputTimeStampedFramesAbsoluteFilePathKey, otherIndex);
    const QByteArray indexBefore = fileBytes(otherIndex);
    const QByteArray movieBefore = fileHash(otherMovie);
    const qint64 records = (indexBefore.size() - 256) / 46;
    ASSERT_GT(records % 50, 0) << "no partial second to cut: " << records << " records";

    Engine* r = reopen(d);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frameIndex().count(), size_t(records - records % 50)) << log.all().toStdString();
    ASSERT_TRUE(waitFor(
        [&] {
            return log.count(q("can't resume recording"), 0) > 0 || log.count(q("Resume recording at")) > 0;
        },
        30))
        << log.all().toStdString();
    spin(2.0);
    EXPECT_EQ(log.count(q("can't resume recording"), 0), 1) << log.all().toStdString();
    r->stopRecording();
    EXPECT_TRUE(r->recorder().waitForFinishedRecordings(std::chrono::seconds(60)));
    r->syncWithWorkQueue();
    EXPECT_EQ(log.count(q("lies outside the session and its recording")), 1) << log.all().toStdString();
    EXPECT_FALSE(r->files().indexFile().isWritable());
    EXPECT_TRUE(fileBytes(otherIndex) == indexBefore) << "the index outside the session changed";
    EXPECT_TRUE(fileHash(otherMovie) == movieBefore) << "the movie outside the session changed";
}

// The index lost its last records (60 of them are left): the resumed recording continues after
// the movie's last whole second, whose records are rebuilt from the movie, and every frame of
// those seconds keeps its bytes.
TEST_F(ResumeTest, AShortIndexNeverLetsTheResumeWriteOverRecordedFrames)
{
    if (!peer::havePrograms({"ffprobe", "ffmpeg", "/usr/bin/python3"}))
        GTEST_SKIP() << "peer programs missing";
    QString movie, index;
    const QVariantMap d = recordAndClose(&movie, &index);
    ASSERT_FALSE(d.isEmpty());
    const QStringList before = packetHashes(movie);
    const int whole = int(before.size()) / 50 * 50;
    ASSERT_GE(whole, 150) << before.size() << " packets";
    {
        QFile f(index);
        ASSERT_TRUE(f.resize(256 + 60 * 46));
    }

    Engine* r = reopen(d);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frameIndex().count(), size_t(whole)) << log.all().toStdString();
    EXPECT_EQ(r->fileRecordingFrameIndex(), uint64_t(whole));
    EXPECT_EQ(log.count(q("records 60 to %1 rebuilt from the movie").arg(whole - 1), 1), 1)
        << log.all().toStdString();
    ASSERT_TRUE(waitFor([&] { return r->status() == 1; }, 30)) << log.all().toStdString();
    ASSERT_TRUE(waitFor(
        [&] {
            const uint64_t n = r->files().readerLastWrittenFrameNumber();
            return n != Engine::kNoFrame && n >= uint64_t(whole) + 75;
        },
        60))
        << log.all().toStdString();
    stop({r});

    const QStringList after = packetHashes(movie);
    ASSERT_GT(after.size(), whole);
    for (int k = 0; k < whole; ++k)
        ASSERT_EQ(after[k].toStdString(), before[k].toStdString())
            << "frame " << k << " of the movie was written over";
    expectIndexMatchesMovie(*r, log.all().toStdString());
}
