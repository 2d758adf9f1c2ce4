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
    // A recording whose index lost its last records (60 are left): the movie's packet hashes and
    // the frames of its whole seconds.
    struct CutRecording {
        QVariantMap dictionary;
        QString movie, index;
        QStringList before;
        int whole = 0;
    };
    void recordAndCutIndex(CutRecording* c)
    {
        c->dictionary = recordAndClose(&c->movie, &c->index);
        ASSERT_FALSE(c->dictionary.isEmpty());
        c->before = packetHashes(c->movie);
        c->whole = int(c->before.size()) / 50 * 50;
        ASSERT_GE(c->whole, 150) << c->before.size() << " packets";
        QFile f(c->index);
        ASSERT_TRUE(f.resize(256 + 60 * 46));
    }
    // The resumed recording goes on 1.5 s past the whole seconds: every frame of those seconds
    // keeps its bytes and the index agrees with the movie.
    void expectResumeKeepsRecordedFrames(Engine* r, const CutRecording& c)
    {
        ASSERT_TRUE(waitFor([&] { return r->status() == 1; }, 30)) << log.all().toStdString();
        ASSERT_TRUE(waitFor(
            [&] {
                const uint64_t n = r->files().readerLastWrittenFrameNumber();
                return n != Engine::kNoFrame && n >= uint64_t(c.whole) + 75;
            },
            60))
            << log.all().toStdString();
        stop({r});
        const QStringList after = packetHashes(c.movie);
        ASSERT_GT(after.size(), c.whole);
        for (int k = 0; k < c.whole; ++k)
            ASSERT_EQ(after[k].toStdString(), c.before[k].toStdString())
                << "frame " << k << " of the movie was written over";
        expectIndexMatchesMovie(*r, log.all().toStdString());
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
    CutRecording c;
    ASSERT_NO_FATAL_FAILURE(recordAndCutIndex(&c));

    Engine* r = reopen(c.dictionary);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frameIndex().count(), size_t(c.whole)) << log.all().toStdString();
    EXPECT_EQ(r->fileRecordingFrameIndex(), uint64_t(c.whole));
    EXPECT_EQ(log.count(q("records 60 to %1 rebuilt from the movie").arg(c.whole - 1), 1), 1)
        << log.all().toStdString();
    expectResumeKeepsRecordedFrames(r, c);
}

// An archive (or a fake live) may be opened on another host while the recording host still writes
// the package: an index short of its movie is completed in memory only and its file keeps every
// byte; going live makes this program the recording one, which writes the records rebuilt from
// the movie and resumes after them.
TEST_F(ResumeTest, AnArchiveHoldsTheRecordsRebuiltFromTheMovieUntilItGoesLive)
{
    if (!peer::havePrograms({"ffprobe", "ffmpeg", "/usr/bin/python3"}))
        GTEST_SKIP() << "peer programs missing";
    CutRecording c;
    ASSERT_NO_FATAL_FAILURE(recordAndCutIndex(&c));
    const QByteArray shortIndex = fileBytes(c.index);
    const QStringList backupsBefore = QDir(dir.filePath(q("Backups"))).entryList(QDir::Files);

    session->setMode(QLNVantrelSession::Archive);
    Engine* r = reopen(c.dictionary);
    ASSERT_TRUE(r);
    EXPECT_TRUE(fileBytes(c.index) == shortIndex) << "the archive wrote into the index";
    EXPECT_EQ(QDir(dir.filePath(q("Backups"))).entryList(QDir::Files), backupsBefore);
    EXPECT_EQ(log.count(q("records 60 to %1 rebuilt from the movie stay in memory").arg(c.whole - 1), 1), 1)
        << log.all().toStdString();
    // Served from memory: each rebuilt record points at its frame's bytes in the movie.
    ASSERT_EQ(r->frameIndex().count(), size_t(c.whole)) << log.all().toStdString();
    const peer::ToolRun probe =
        peer::runTool(q("ffprobe"), {q("-v"), q("error"), q("-select_streams"), q("v:0"), q("-show_entries"),
                                     q("packet=pos"), q("-of"), q("csv=p=0"), c.movie});
    ASSERT_EQ(probe.exitCode, 0) << probe.err.toStdString();
    const QStringList pos = QString::fromUtf8(probe.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(pos.size(), c.whole);
    for (int k = 60; k < c.whole; ++k) {
        const auto f = r->frameForFileRecordingFrameNumber(uint64_t(k));
        ASSERT_TRUE(f) << k;
        ASSERT_EQ(f->fileOffset(), pos[k].trimmed().toLongLong()) << "record " << k;
    }

    session->goBackToLive();
    EXPECT_EQ(log.count(q("records 60 to %1 rebuilt from the movie are written").arg(c.whole - 1), 1), 1)
        << log.all().toStdString();
    const QByteArray written = fileBytes(c.index);
    ASSERT_EQ(written.size(), 256 + c.whole * 46);
    EXPECT_TRUE(written.startsWith(shortIndex)) << "the records read are kept as they were";
    session->enableInputEngine(r, false);
    expectResumeKeepsRecordedFrames(r, c);
}
