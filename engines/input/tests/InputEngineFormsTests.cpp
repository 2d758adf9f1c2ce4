// The input engine's forms: the session dictionary read by plistlib and read back from a
// plistlib-written file, each key missing or mistyped, the movie paths, JSON and pasteboard forms
// read by Python, warnings, user defaults and file names.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/tokens/QLNToken.h"
#include "engines/files/QLNAncillaryDataFileReaderWriter.h"
#include "engines/input/QLNInputEngineForms.h"
#include "engines/input/tests/PlayHeadTestSupport.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PeerTools.h"
#include "recorder/engine/QLNRecorderEngine.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"
#include "session/model/QLNVantrelSession.h"

using namespace playheadtest;
using InputEngine = engines::QLNVantrelInputEngine;

namespace
{

// Opening with WriteOnly empties a file that already exists, so the result holds exactly the one
// byte "x". QFile creates no parent folders: the folder must be there first.
bool touch(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
}

// A live session folder with a movie and its index inside it.
struct FormsFixture {
    // Declared first, so the folder is made before the session and the defaults and is removed
    // only after both are gone.
    QTemporaryDir dir;
    QLNVantrelSession session;
    // The engines get this object by pointer, so whatever they store in it can be read back
    // through the fixture.
    UserDefaults defaults{QString()};
    QString movie, index;
    FormsFixture()
    {
        session.setSessionURL(QUrl::fromLocalFile(dir.path()));
        // The subfolder has to exist before the two files are touched, and its name is part of the
        // relative paths the dictionary is expected to hold.
        QDir(dir.path()).mkdir(QStringLiteral("Cam 1"));
        movie = dir.filePath(QStringLiteral("Cam 1/Cam 1.mov"));
        index = dir.filePath(QStringLiteral("Cam 1/Cam 1.ts2"));
        touch(movie);
        touch(index);
    }
    // Builds an engine as it stands after a recording: names, mode, paused stretches, index and
    // movie geometry. It is handed raw pointers to the fixture's session and defaults, so the
    // fixture must outlive it; each test declares the fixture first for that reason.
    std::unique_ptr<InputEngine> recordedEngine()
    {
        auto e = std::make_unique<InputEngine>(QLNVideoInputRef(), &session, nullptr, &defaults);
        e->setInputUniqueID(QStringLiteral("IN-DEV-7"));
        e->setInputDisplayName(QStringLiteral("Device 7"));
        e->setDisplayName(QStringLiteral("Device 7"));
        // The custom name differs from the device's name, so the tests can tell which of the two
        // ended up as the display name.
        e->setCustomInputDisplayName(QStringLiteral("Cam 1"));
        e->setDeviceType(3);
        e->setDisplayMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p50")));
        // Each pair is a start and a length: {400, 10} covers 400 to 409. Two stretches with a gap
        // between them show that the saved form keeps separate ranges apart.
        QLNIndexSet paused;
        paused.addIndexesInRange({100, 50});
        paused.addIndexesInRange({400, 10});
        e->addPausedFrameTimeStampIndexes(paused);
        e->setTimeStampedFramesURL(QUrl::fromLocalFile(index));
        // Frame rate and frame size are left unset here. The two data rates differ, so a mix-up of
        // them shows when the values are compared.
        engines::QLNRecordingGeometry g;
        g.fileURL = QUrl::fromLocalFile(movie);
        g.bytesPerSecond = 123456789;
        g.audioBytesPerSecond = 3072000;
        g.maxFrameSize = 2400000;
        g.codec = fourCC("apco");
        g.asbd = AudioStreamBasicDescription::linearPCM(48000, 16, 16);
        e->files().setRecordingGeometry(g);
        return e;
    }
};

// The read error is dropped. A value that is not a map turns into an empty one, so a bad file
// shows up in the callers as missing keys.
QVariantMap dictionaryFrom(const QString& path)
{
    Error error;
    return PropertyList::readFile(path, &error).toMap();
}

} // namespace

// The dictionary makes a round trip through two writers: PropertyList writes ours.plist, Python
// checks it and dumps theirs.plist, and a second engine is built from that. Loading is thus tried
// on a file that PropertyList did not write.
TEST(InputEngineForms, SessionDictionaryReadByPlistlibAndReadBack)
{
    if (!peer::havePrograms({"python3"}))
        GTEST_SKIP();
    FormsFixture fx;
    auto engine = fx.recordedEngine();
    // The custom name may take over as display name only after the setter has returned, and the
    // dictionary must not be taken before that.
    waitFor([&] { return engine->displayName() == QStringLiteral("Cam 1"); });
    const QVariantMap d = engine->dictionaryRepresentation();
    const QString ours = fx.dir.filePath("ours.plist"), theirs = fx.dir.filePath("theirs.plist");
    Error error;
    ASSERT_TRUE(PropertyList::writeFile(ours, d, &error));

    // plistlib: every key with its type; the data rates crossed; then its own file of the same.
    const auto run = peer::runTool(
        "/usr/bin/python3",
        {"-c",
         "import plistlib,sys\n"
         "d=plistlib.load(open(sys.argv[1],'rb'))\n"
         "print(' '.join(d.keys()))\n"
         "assert d['AudioBytesPerSecond']==123456789 and d['BytesPerSecond']==3072000\n"
         "assert d['MaxFrameSize']==2400000 and d['Codec']==0x6170636f and d['InputDeviceType']==3\n"
         "assert d['Enabled'] is False and d['InputDisplayMode']=='1080p50'\n"
         "assert d['RelativeFilePath']=='Cam 1/Cam 1.mov' and d['AbsoluteFilePath']==sys.argv[3]\n"
         "assert d['TimeStampedFramesRelativeFilePath']=='Cam 1/Cam 1.ts2'\n"
         "assert d['audioStreamBasicDescription']['ChannelsPerFrame']==16\n"
         "plistlib.dump(d, open(sys.argv[2],'wb'))",
         ours, theirs, fx.movie});
    // A failed assert in the script ends Python with a nonzero code and puts its traceback on
    // stderr, which is printed here.
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Starts from the full key list, so the comparison below fails on a key too many as well as on
    // one too few.
    QStringList expected = engines::inputEngineDictionaryKeyOrder();
    expected.removeAll(engines::QLNInputRecordingSettingsKey); // no recording settings yet
    QStringList sorted = expected;
    // The order is by character code, so capitals come before small letters and
    // audioStreamBasicDescription goes last, after TimeStampedFramesRelativeFilePath.
    sorted.sort();
    // A property list's keys come sorted (as the platform writes them): the same set of keys.
    EXPECT_EQ(QString::fromUtf8(run.out).trimmed().split(' '), sorted);

    // The capture has to be in place before the engine is built, because loading, and with it any
    // complaint about a key, happens in the constructor. A complete dictionary must log nothing at
    // all.
    LogCapture log;
    InputEngine back(dictionaryFrom(theirs), &fx.session, nullptr, &fx.defaults);
    for (const auto& line : log.lines)
        ADD_FAILURE() << "unexpected line: " << line.text.toStdString();
    waitFor([&] { return back.displayName() == QStringLiteral("Cam 1"); });
    EXPECT_EQ(back.displayName(), QStringLiteral("Cam 1"));
    EXPECT_EQ(back.customInputDisplayName(), QStringLiteral("Cam 1"));
    EXPECT_EQ(back.inputDisplayName(), QStringLiteral("Device 7"));
    EXPECT_EQ(back.inputUniqueID(), QStringLiteral("IN-DEV-7"));
    EXPECT_EQ(back.deviceType(), 3);
    ASSERT_TRUE(back.displayMode());
    EXPECT_EQ(back.displayMode()->name(), QStringLiteral("1080p50"));
    // Compared with the live engine's set, which holds 50 + 10 = 60 indexes in two stretches.
    EXPECT_EQ(back.pausedFrameTimeStampIndexes(), engine->pausedFrameTimeStampIndexes());
    EXPECT_EQ(back.timeStampedFramesURL().toLocalFile(), fx.index);
    const engines::QLNRecordingGeometry g = back.files().recordingGeometry();
    EXPECT_EQ(g.fileURL.toLocalFile(), fx.movie);
    EXPECT_EQ(g.bytesPerSecond, 123456789u);
    EXPECT_EQ(g.audioBytesPerSecond, 3072000u);
    EXPECT_EQ(g.maxFrameSize, 2400000u);
    EXPECT_EQ(g.codec, fourCC("apco"));
    EXPECT_EQ(g.asbd.mChannelsPerFrame, 16u);
    // recordedEngine() never set the rate or the frame size; the values expected here are those of
    // the display mode 1080p50.
    EXPECT_DOUBLE_EQ(g.framesPerSecond, 50.0);
    EXPECT_EQ(g.frameSize, QSize(1920, 1080));
    EXPECT_TRUE(back.files().hasAncillaryFiles());
    EXPECT_TRUE(back.shouldBeSavedInSession());
}

// The recorder keeps live tokens in its settings; the saved session holds their dictionaries and
// the reopened engine names its files from tokens again.
TEST(InputEngineForms, RecordingSettingsTokensAreSavedAsDictionariesAndReopenAsTokens)
{
    if (!peer::havePrograms({"python3"}))
        GTEST_SKIP();
    FormsFixture fx;
    auto engine = fx.recordedEngine();
    // Starting from the session's own settings brings in further entries such as localPath, which
    // the script and the comparison at the end also check.
    QVariantMap settings = fx.session.recordingSettings();
    // Three kinds of entry: a token with a given display name, plain text, and a token with a
    // formatter. For the last one "$$Year#yy" is split at the #, giving the display name "Year"
    // and the formatter "yy" although no display name was passed.
    const QVariantList tokens{
        QVariant::fromValue(QLNToken(QStringLiteral("SourceName"), QLNToken::SourceName)),
        QStringLiteral("_take_"), QVariant::fromValue(QLNToken(QString(), QStringLiteral("$$Year#yy")))};
    settings.insert(DestinationTokensV3, tokens);
    // The recorder takes a list of settings; this one has a single entry, which is why the checks
    // look at index 0.
    engine->recorder().setRecordingSettings({settings});
    const QString ours = fx.dir.filePath("ours.plist"), theirs = fx.dir.filePath("theirs.plist");
    Error error;
    // A property list has no type for a QLNToken, so dictionaryRepresentation() must already have
    // turned the tokens into dictionaries.
    ASSERT_TRUE(PropertyList::writeFile(ours, engine->dictionaryRepresentation(), &error))
        << error.localizedDescription().toStdString();
    // The live settings are left as they were.
    EXPECT_EQ(engine->recorder().recordingSettings().value(0).toMap().value(DestinationTokensV3).toList(),
              tokens);

    const auto run = peer::runTool(
        "/usr/bin/python3",
        {"-c",
         "import plistlib,sys\n"
         "d=plistlib.load(open(sys.argv[1],'rb'))\n"
         "s=d['RecordingSettings'][0]\n"
         "assert s['DestinationTokensV3']==[{'codeName':'$$SourceName','displayName':'SourceName'},'_take_',"
         "{'codeName':'$$Year#yy','displayName':'Year','formatter':'yy'}], s['DestinationTokensV3']\n"
         "assert s['localPath']==sys.argv[3], s['localPath']\n"
         "plistlib.dump(d, open(sys.argv[2],'wb'))",
         ours, theirs, fx.session.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    InputEngine back(dictionaryFrom(theirs), &fx.session, nullptr, &fx.defaults);
    // Asking for value(0) on an empty list gives an empty map, so lost settings fail the
    // comparisons below instead of crashing the test.
    const QVariantMap reopened = back.recorder().recordingSettings().value(0).toMap();
    EXPECT_EQ(reopened.value(DestinationTokensV3).toList(), tokens);
    // The tokens were compared above; taking them out of both maps shows separately that the other
    // settings came back unchanged.
    QVariantMap rest = reopened, expected = settings;
    rest.remove(DestinationTokensV3);
    expected.remove(DestinationTokensV3);
    EXPECT_EQ(rest, expected);
    // The two names are compared with each other and not with a fixed text, since the year token's
    // text need not be known here.
    EXPECT_EQ(engines::inputFileNameFromTokens(reopened.value(DestinationTokensV3).toList(),
                                               QStringLiteral("Cam 1"), true),
              engines::inputFileNameFromTokens(tokens, QStringLiteral("Cam 1"), true));
}

// Runs 13 keys against 4 bad values, so 52 engines are built, each from a dictionary with just one
// key spoiled.
TEST(InputEngineForms, EachKeyMissingOrMistypedGivesItsMessageAndLoadsTheRest)
{
    FormsFixture fx;
    auto engine = fx.recordedEngine();
    waitFor([&] { return engine->displayName() == QStringLiteral("Cam 1"); });
    // The intact dictionary every round copies, so damage from one round never carries over into
    // the next.
    const QVariantMap good = engine->dictionaryRepresentation();
    struct Case {
        QString key;
        QString message; // empty: optional key, no message
        bool sideFiles;
    };
    // The messages for the two rates follow the crossed keys: AudioBytesPerSecond carries the
    // overall rate, so its loss is reported as "Bytes/s", and BytesPerSecond as "audio Bytes/s".
    // The DisplayName message names no engine, because the name is what failed to load.
    const Case cases[] = {
        {"DisplayName", "Error: Failed to load Display Name", true},
        {"InputDisplayName", "Error: Failed to load Input Display Name for engine 'Cam 1'", true},
        {"InputUniqueID", "Error: Failed to load input UID for engine 'Cam 1'", true},
        {"InputDisplayMode", "Error: Failed to load display mode for engine 'Cam 1'", true},
        {"AudioBytesPerSecond", "Error: Failed to load Bytes/s for engine 'Cam 1'", true},
        {"BytesPerSecond", "Error: Failed to load audio Bytes/s for engine 'Cam 1'", true},
        {"MaxFrameSize", "Error: Failed to load maxFrameSize for engine 'Cam 1'", true},
        {"Codec", "Error: Failed to load codec for engine 'Cam 1'", true},
        {"CustomDisplayName", "", true},
        {"PauseFrameIndexes", "", true},
        {"InputDeviceType", "", true},
        {"audioStreamBasicDescription", "", true},
        {"RecordingSettings", "", true},
    };
    // None (the key missing), a table, and reals no unsigned number holds.
    const std::pair<QVariant, const char*> values[] = {{QVariant(), " missing"},
                                                       {QVariantMap{{"x", 1}}, " a table"},
                                                       {std::nan(""), " NaN"},
                                                       {1e300, " 1e300"}};
    // All four values must have the same effect on a key. A text key may not accept a number's
    // printed form: DisplayName set to 1e300 has to be reported, not used as a name.
    for (const Case& c : cases) {
        for (const auto& [value, what] : values) {
            SCOPED_TRACE((c.key + what).toStdString());
            QVariantMap d = good;
            // An invalid QVariant stands for "missing", so the key is taken out instead of being
            // stored with an empty value.
            if (value.isValid())
                d.insert(c.key, value);
            else
                d.remove(c.key);
            // The file is removed before each round so that the side file check below does not
            // rest on one left by an earlier engine.
            QFile::remove(
                engines::QLNAncillaryDataFileReaderWriter::evenLoopFilePath(QUrl::fromLocalFile(fx.movie)));
            // A new capture per round, started before the engine, keeps messages of other cases
            // from satisfying this one.
            LogCapture log;
            InputEngine e(d, &fx.session, nullptr, &fx.defaults);
            if (c.message.isEmpty()) {
                // No message of the form's; an earlier engine's reader may still log its decoder.
                for (const auto& line : log.lines)
                    EXPECT_FALSE(line.text.startsWith(QStringLiteral("Error"))) << line.text.toStdString();
            } else {
                EXPECT_TRUE(log.contains(c.message));
                for (const auto& line : log.lines)
                    if (line.text.contains(c.message)) {
                        // Level 0 with show set is the same pair the last test passes to
                        // logMessage(), where the line also becomes a warning.
                        EXPECT_EQ(line.level, 0);
                        EXPECT_TRUE(line.show);
                    }
            }
            // The rest still loads.
            if (c.key != "InputUniqueID") {
                EXPECT_EQ(e.inputUniqueID(), QStringLiteral("IN-DEV-7"));
            }
            if (c.key != "PauseFrameIndexes") {
                EXPECT_FALSE(e.pausedFrameTimeStampIndexes().isEmpty());
            }
            // The movie is still found when a key of its geometry is bad, and its side files with
            // it.
            EXPECT_EQ(e.files().recordingGeometry().fileURL.toLocalFile(), fx.movie);
            EXPECT_EQ(e.files().hasAncillaryFiles(), c.sideFiles);
            if (c.key == "MaxFrameSize") {
                // Codec is intact in this dictionary (0x6170636f), yet the engine holds 0: reading
                // the geometry stops at MaxFrameSize, which comes before it.
                EXPECT_EQ(e.files().recordingGeometry().codec, 0u)
                    << "the keys after the missing one are skipped";
            }
        }
    }
}

TEST(InputEngineForms, MissingUnreadableOrFolderMoviesLeaveTheReaderUnconfigured)
{
    FormsFixture fx;
    auto engine = fx.recordedEngine();
    QVariantMap good = engine->dictionaryRepresentation();
    // A folder with a movie's name exists on disk, so a mere test for existence would let it
    // through.
    QDir(fx.dir.path()).mkdir("folder.mov");
    const QString unreadable = fx.dir.filePath("locked.mov");
    touch(unreadable);
    // With only the write permission left the file is there but cannot be opened for reading. The
    // temporary folder can still delete it, as that depends on the folder's permissions.
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    struct Case {
        QString path;
        bool skip;
    };
    const Case cases[] = {
        {fx.dir.filePath("gone.mov"), false},
        {fx.dir.filePath("folder.mov"), false},
        {unreadable, geteuid() == 0}, // root reads every file
    };
    for (const Case& c : cases) {
        if (c.skip)
            continue;
        SCOPED_TRACE(c.path.toStdString());
        QVariantMap d = good;
        // Both path keys are pointed at the same file; a leftover relative path would still name
        // the good movie.
        d.insert("AbsoluteFilePath", c.path);
        d.insert("RelativeFilePath", QDir(fx.dir.path()).relativeFilePath(c.path));
        LogCapture log;
        InputEngine e(d, &fx.session, nullptr, &fx.defaults);
        EXPECT_TRUE(log.contains(
            QStringLiteral("Error: Failed to access to recording file for engine 'Cam 1' path '%1'")
                .arg(c.path)));
        // The dictionary still holds 2400000 for MaxFrameSize, so 0 shows that no geometry was
        // taken over for a movie that cannot be read.
        EXPECT_EQ(e.files().recordingGeometry().maxFrameSize, 0u);
        EXPECT_FALSE(e.files().hasAncillaryFiles());
    }
    // A movie outside the session folder: read, but no side files are made beside it.
    {
        QTemporaryDir elsewhere;
        const QString foreign = elsewhere.filePath("foreign.mov");
        touch(foreign);
        QVariantMap d = good;
        d.insert("AbsoluteFilePath", foreign);
        // The relative path would lead back to the movie inside the session folder.
        d.remove("RelativeFilePath");
        InputEngine e(d, &fx.session, nullptr, &fx.defaults);
        EXPECT_EQ(e.files().recordingGeometry().fileURL.toLocalFile(), foreign);
        EXPECT_EQ(e.files().recordingGeometry().maxFrameSize, 2400000u);
        EXPECT_FALSE(e.files().hasAncillaryFiles());
        // The listing proves it on disk: the movie is still the only file in its folder.
        EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{"foreign.mov"});
        // Side files already there are used.
        touch(engines::QLNAncillaryDataFileReaderWriter::evenLoopFilePath(QUrl::fromLocalFile(foreign)));
        // Both loop files are put there, each with a single byte, and a second engine is then
        // built from the same dictionary to find them.
        touch(engines::QLNAncillaryDataFileReaderWriter::oddLoopFilePath(QUrl::fromLocalFile(foreign)));
        InputEngine withSideFiles(d, &fx.session, nullptr, &fx.defaults);
        EXPECT_TRUE(withSideFiles.files().hasAncillaryFiles());
    }
    // Neither key: no movie and no message about one.
    good.remove("AbsoluteFilePath");
    good.remove("RelativeFilePath");
    LogCapture log;
    InputEngine e(good, &fx.session, nullptr, &fx.defaults);
    // "recording file" is part of the access message expected in the cases above, so its absence
    // means that no path was tried and reported.
    EXPECT_FALSE(log.contains(QStringLiteral("recording file")));
    EXPECT_FALSE(e.files().hasAncillaryFiles());
}

TEST(InputEngineForms, JSONAndPasteboardFormsReadByPython)
{
    if (!peer::havePrograms({"python3"}))
        GTEST_SKIP();
    FormsFixture fx;
    auto engine = fx.recordedEngine();
    waitFor([&] { return engine->displayName() == QStringLiteral("Cam 1"); });
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(engine->JSONDescription())).toJson();
    Error error;
    const QByteArray plist =
        PropertyList::toXml(engine->pasteboardPropertyListForType(engines::QLNInputPasteboardType), &error);
    EXPECT_EQ(engine->writableTypesForPasteboard(), QStringList{"com.quillonmedia.vantrel.inputType"});
    QFile jf(fx.dir.filePath("e.json")), pf(fx.dir.filePath("e.plist"));
    // The byte count is compared too, so a short write stops the test here and not as a puzzling
    // parse error in Python.
    ASSERT_TRUE(jf.open(QIODevice::WriteOnly) && jf.write(json) == json.size());
    ASSERT_TRUE(pf.open(QIODevice::WriteOnly) && pf.write(plist) == plist.size());
    // Closing flushes QFile's buffer. Without it Python could open a file that is still empty or
    // cut short.
    jf.close();
    pf.close();
    const auto run = peer::runTool("/usr/bin/python3", {"-c",
                                                        "import json,plistlib,sys\n"
                                                        "j=json.load(open(sys.argv[1]))\n"
                                                        "p=plistlib.load(open(sys.argv[2],'rb'))\n"
                                                        "print(json.dumps(j,sort_keys=True))\n"
                                                        "print(json.dumps(p,sort_keys=True))",
                                                        jf.fileName(), pf.fileName()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = QString::fromUtf8(run.out).trimmed().split('\n');
    // Must hold before lines[0] and lines[1] are read, as indexing past the end of the list is not
    // allowed.
    ASSERT_EQ(lines.size(), 2);
    // The script sorts the keys, so the whole text can be compared. Python prints false for a
    // boolean and 0 for a number, so the type of "enabled" is checked as well.
    EXPECT_EQ(lines[0], R"({"enabled": false, "name": "Cam 1", "unique_id": "IN-DEV-7"})");
    EXPECT_EQ(lines[1], R"({"DisplayName": "Cam 1", "Enabled": false, "InputUniqueID": "IN-DEV-7"})");
}

TEST(InputEngineForms, WarningsLogLinesUserDefaultsAndFileNames)
{
    FormsFixture fx;
    auto engine = fx.recordedEngine();
    int inserted = 0;
    // Adds up the reported positions, not the signals: two warnings count as 2 whether they are
    // announced together or one by one.
    QObject::connect(engine.get(), &InputEngine::warningsInserted,
                     [&](const QList<int>& at) { inserted += int(at.size()); });
    engine->addWarning("a");
    engine->addWarning("b");
    // Warnings may arrive after addWarning() has returned, so the count is awaited before the text
    // and the signals are checked.
    ASSERT_TRUE(waitFor([&] { return engine->warnings().size() == 2; }));
    EXPECT_EQ(engine->warningString(), QStringLiteral("a\nb"));
    EXPECT_EQ(inserted, 2);
    EXPECT_TRUE(engine->hasWarnings());
    {
        // A shown log line is mirrored into the technical log and becomes a warning.
        LogCapture log;
        engine->logMessage(QStringLiteral("disk slow"), 0, true);
        engine->fileHandleFailedToWriteData(nullptr, {}, QStringLiteral("write failed"));
        // The two warnings from before plus one from each call above. In the log both lines carry
        // the engine's display name in front.
        ASSERT_TRUE(waitFor([&] { return engine->warnings().size() == 4; }));
        EXPECT_TRUE(log.contains(QStringLiteral("Cam 1 disk slow")));
        EXPECT_TRUE(log.contains(QStringLiteral("Cam 1 write failed")));
    }
    engine->clearWarnings();
    ASSERT_TRUE(waitFor([&] { return !engine->hasWarnings(); }));

    // The "Inputs" entry: written in a live session, never in an archive.
    EXPECT_EQ(
        fx.defaults.value("Inputs").toMap().value("IN-DEV-7").toMap().value("CustomDisplayName").toString(),
        QStringLiteral("Cam 1"));
    // Mode 1 is the archive. Session and engine are both switched before the name changes, so the
    // stored entry must still say "Cam 1" and not "Archived".
    fx.session.setMode(1);
    engine->setMode(1);
    engine->setCustomInputDisplayName(QStringLiteral("Archived"));
    EXPECT_EQ(
        fx.defaults.value("Inputs").toMap().value("IN-DEV-7").toMap().value("CustomDisplayName").toString(),
        QStringLiteral("Cam 1"));

    // File names: the device's name may hold path characters.
    struct Case {
        QVariantList tokens;
        QString name;
        QString expected;
    };
    // Each unsuitable character becomes one underscore, and none are dropped or merged: in
    // "../etc/pa", a null character and "wd", the two dots and the slash give "___", the next
    // slash and the null one each. Spaces stay. The last case shows that literal text is treated
    // the same way as the device's name.
    const Case cases[] = {
        {{"Take ", "$$SourceName"}, "Cam.1", "Take Cam_1"},
        {{"$$SourceName", "_x"}, QStringLiteral("../etc/pa%1wd").arg(QChar(0)), "___etc_pa_wd_x"},
        {{"$$SourceName"}, ".hidden", "_hidden"},
        {{"a:b~c"}, "", "a_b_c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engines::inputFileNameFromTokens(c.tokens, c.name, true), c.expected)
            << c.name.toStdString();
    // With false as last argument the name is only put together, so the dot stays.
    EXPECT_EQ(engines::inputFileNameFromTokens({"Take ", "$$SourceName"}, "Cam.1", false),
              QStringLiteral("Take Cam.1"));
    // Unexpanded tokens from the session are expanded with the engine's names, then made safe.
    QLNTokenValues values;
    // This form takes a set of values instead of one name, so different tokens can be filled from
    // different sources.
    values.sourceName = QStringLiteral("Cam/1");
    values.recordingName = QStringLiteral("Take.2");
    const QVariantList tokens{QVariant::fromValue(QLNToken(QStringLiteral("Source"), QLNToken::SourceName)),
                              QStringLiteral(" "),
                              QVariant::fromValue(QLNToken(QStringLiteral("Rec"), QLNToken::RecordingName))};
    // The replacement also reaches text that came from the tokens: "Cam/1", a space and "Take.2"
    // become "Cam_1 Take_2".
    EXPECT_EQ(engines::inputFileNameFromTokens(tokens, values, true), QStringLiteral("Cam_1 Take_2"));
    EXPECT_EQ(engines::inputFileNameFromTokens(tokens, values, false), QStringLiteral("Cam/1 Take.2"));
}
