/*
 * Exercises a session through the package it keeps on disk: writing the configuration, reading it
 * back, and deciding when it may be written at all. Most tests build a package with
 * createdSession, let that session go, take the configuration's bytes and open the same package
 * again with openSession. Opening finishes only when drainMainQueue has run; until then saves are
 * ignored, so changes meant to reach the file come after it. Whether a write happened is judged by
 * saveCount and by comparing bytes. Files written or read by Python's plistlib check the format
 * independently of PropertyList.
 */
#include "SessionTestSupport.h"

#include "platform/foundation/PropertyList.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace sessiontest;

namespace
{

// Each key of the file with plistlib's type name and, for scalars, its value.
const char* kTypesScript = R"PY(
import json, plistlib, sys
d = plistlib.load(open(sys.argv[1], "rb"))
out = {}
for k, v in d.items():
    out[k] = {"type": type(v).__name__, "value": v if isinstance(v, (str, int, float, bool)) else None}
out["_engines"] = [e.get("InputUniqueID") for e in d.get("Engines", [])]
out["_pods"] = {k: type(v).__name__ for k, v in d["PodsConfiguration"].items()}
out["_modeKeys"] = sorted(d["DisplayModeV2"].keys())
print(json.dumps(out))
)PY";

// The engines go in before createPackageAtURL so that the first configuration written already
// covers them. A failed creation is reported with EXPECT only, so the caller still gets a session
// and its own checks run on.
std::unique_ptr<QLNVantrelSession> createdSession(const QString& path)
{
    auto s = std::make_unique<QLNVantrelSession>();
    s->addInputEngine(std::make_unique<FakeInputEngine>(
        QVariantMap{{QStringLiteral("InputUniqueID"), QStringLiteral("cam-1")}}));
    // An engine marked as a template belongs to the session but not to the file: the tests below
    // find only cam-1 in the saved Engines list and a single engine after reopening.
    s->addInputEngine(std::make_unique<FakeInputEngine>(QVariantMap{
        {QStringLiteral("InputUniqueID"), QStringLiteral("template")}, {QStringLiteral("Template"), true}}));
    Error e;
    EXPECT_TRUE(s->createPackageAtURL(QUrl::fromLocalFile(path), &e)) << e.description().toStdString();
    s->createDefaultPlaylist();
    return s;
}

} // namespace

// plistlib keeps bool, int and float apart, so a duration written as an integer or a flag written
// as 0 or 1 fails here even though a lenient reader would accept it.
TEST_F(SessionTest, CreatedPackageReadsInPlistlibWithEveryKeyAndType)
{
    auto s = createdSession(packagePath());
    bool ok = false;
    const QByteArray out = python(kTypesScript, {configPath()}, &ok);
    ASSERT_TRUE(ok);
    const QJsonObject o = QJsonDocument::fromJson(out).object();
    const std::pair<const char*, const char*> types[] = {
        {"Engines", "list"},
        {"CFCreationDate", "float"},
        {"CACreationDate", "float"},
        {"Codec", "str"},
        {"Transport", "str"},
        {"LevelA", "bool"},
        {"TimecodeSourceType", "int"},
        {"TimecodeSourceTypeString", "str"},
        {"SyncSourcesWithTimecode", "bool"},
        {"IncomingTCIsHalfSourceFrameRate", "bool"},
        {"numberOfAudioChannels", "int"},
        {"bitsPerAudioChannel", "int"},
        {"OverridenColorSpace", "int"},
        {"LoopRecording", "bool"},
        {"PresetDuration", "float"},
        {"UserTimeCodeDelayInFrames", "int"},
        {"DisplayUserTimecode", "bool"},
        {"PodsConfiguration", "dict"},
        {"MulticamUniqueID", "str"},
        {"FCPXEventUniqueID", "str"},
        {"Outputs", "list"},
        {"DisplayMode", "str"},
        {"DisplayModeV2", "dict"},
    };
    // The 3 are the script's own entries _engines, _pods and _modeKeys: 23 rows make 26. Together
    // with the loop below this catches both a missing key and a new one that has no row in the
    // table.
    EXPECT_EQ(o.size(), qsizetype(std::size(types)) + 3);
    for (const auto& [key, type] : types)
        EXPECT_EQ(
            o.value(QLatin1String(key)).toObject().value(QStringLiteral("type")).toString().toStdString(),
            type)
            << key;
    // Works for scalars only, since the script puts None in place of lists and dictionaries; those
    // are checked through the three extra entries.
    auto value = [&](const char* key) {
        return o.value(QLatin1String(key)).toObject().value(QStringLiteral("value"));
    };
    EXPECT_EQ(value("Codec").toString(), QStringLiteral("Apple ProRes 422"));
    EXPECT_EQ(value("Transport").toString(), QStringLiteral("Single Link"));
    EXPECT_EQ(value("TimecodeSourceTypeString").toString(), QStringLiteral("VideoCard"));
    EXPECT_EQ(value("numberOfAudioChannels").toInt(), 16);
    EXPECT_EQ(value("bitsPerAudioChannel").toInt(), 16);
    EXPECT_EQ(value("OverridenColorSpace").toDouble(), 1635087471.0);
    EXPECT_EQ(value("PresetDuration").toDouble(), 10800.0);
    EXPECT_GT(value("CFCreationDate").toDouble(), 7e8); // seconds since 2001, after 2023
    EXPECT_EQ(o.value(QStringLiteral("_engines")).toVariant().toStringList(),
              QStringList{QStringLiteral("cam-1")});
    EXPECT_EQ(
        o.value(QStringLiteral("_pods")).toObject().value(QStringLiteral("PodsEnginesUniqueIDs")).toString(),
        QStringLiteral("list"));
    // Nothing here has chosen a pod layout, yet the entry must be present and be a string.
    EXPECT_EQ(o.value(QStringLiteral("_pods"))
                  .toObject()
                  .value(QStringLiteral("SelectedPodLayoutUniqueID"))
                  .toString(),
              QStringLiteral("str"));
    // Six keys make up a mode; the "modes" case of the plistlib reading test further down spells
    // them out.
    EXPECT_EQ(o.value(QStringLiteral("_modeKeys")).toArray().size(), 6);

    // ASSERT, because playlistAtIndex(0) is dereferenced next. The playlist's file is named by its
    // unique ID alone, and it must exist by now without any call to saveConfig or closeSession.
    ASSERT_EQ(s->playlistsCount(), 1);
    Playlist* p = s->playlistAtIndex(0);
    EXPECT_EQ(p->playlistDisplayName(), QStringLiteral("Playlist 1"));
    EXPECT_TRUE(
        QFileInfo::exists(QDir(packagePath()).filePath(QStringLiteral("Playlists/") + p->uniqueID())));
    EXPECT_TRUE(QFileInfo::exists(QDir(packagePath()).filePath(QStringLiteral("Clips and Markers.plist"))));
    // A session that has just created its package is in mode 0, the same mode that reopening with
    // Resume set to true gives.
    EXPECT_EQ(s->mode(), 0u);
}

// Every case opens the same package in turn, so no case may alter the file; the byte comparison
// also protects the cases after it.
TEST_F(SessionTest, ReopeningGivesTheOptionsModeAndTheSavedSettings)
{
    {
        auto s = createdSession(packagePath());
        // The duration and audio values differ from the defaults of 10800 s and 16 channels of 16
        // bits, so a reader that ignored the file could not pass.
        s->setPresetDuration(3600);
        s->setLoopRecording(true);
        s->setLevelA(true);
        s->setNumberOfAudioChannels(8, 24);
        s->setUserTimecodeDelayInFrames(12);
        s->setPodsConfigurationEngineUniqueID(QStringLiteral("IN-cam-1"), 1);
        // Closed and then destroyed at the end of the block, so the bytes taken next are the final
        // ones and no second session holds the package.
        s->closeSession();
    }
    const QByteArray saved = readAll(configPath());
    struct Case {
        QVariantMap options;
        uint64_t mode;
        const char* title;
    };
    // Resume set to false counts the same as no option at all and gives mode 1, the only one whose
    // title gets the suffix. FakeLive gives mode 2 with Resume absent or false.
    const Case cases[] = {
        {{}, 1, "Day (Archived)"},
        {{{FakeLive, true}}, 2, "Day"},
        {{{Resume, true}}, 0, "Day"},
        {{{Resume, false}}, 1, "Day (Archived)"},
        {{{Resume, false}, {FakeLive, true}}, 2, "Day"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Error e;
        auto s = QLNVantrelSession::openSession(QUrl::fromLocalFile(packagePath()), &e, c.options);
        EXPECT_TRUE(e.isNull()) << e.description().toStdString();
        EXPECT_EQ(s->mode(), c.mode);
        EXPECT_EQ(s->windowTitle().toStdString(), c.title);
        // openSession returns with part of the work still queued on the main queue. The flag stays
        // set until drainMainQueue has run that work, which is why it is checked on both sides of
        // the drain.
        EXPECT_TRUE(s->isReopeningSession());
        s->saveConfig(); // while reopening: nothing written
        EXPECT_EQ(readAll(configPath()), saved);
        drainMainQueue();
        EXPECT_FALSE(s->isReopeningSession());
        EXPECT_EQ(s->saveCount(), 0u); // nothing changed while loading
        EXPECT_EQ(s->presetDuration(), 3600.0);
        EXPECT_TRUE(s->loopRecording());
        EXPECT_TRUE(s->levelA());
        EXPECT_EQ(s->numberOfAudioChannels(), 8u);
        EXPECT_EQ(s->bitsPerAudioChannel(), 24u);
        EXPECT_EQ(s->userTimecodeDelayInFrames(), 12);
        EXPECT_EQ(s->podsConfigurationEngineUniqueIDForPodIndex(1), QStringLiteral("IN-cam-1"));
        // Stops here on an empty list, because first() below needs an element. The template engine
        // was not saved, so cam-1 is the only one.
        ASSERT_EQ(s->inputEngines().size(), 1);
        // 1080p50 with a one-hour loop: 180000 frames.
        EXPECT_EQ(static_cast<FakeInputEngine*>(s->inputEngines().first())->loopFrames, 180000);
        EXPECT_EQ(s->playlistsCount(), 1);
        EXPECT_NE(s->clipsAndMarkersDocument(), nullptr);
    }
}

// One of four engines reports a new place for its frames while loading. The configuration then
// names the old file, so opening has to end with a save, and with one save only.
TEST_F(SessionTest, AFrameIndexMovedByLoadingIsSavedOnceAfterOpening)
{
    const QString moved = dir.filePath(QStringLiteral("moved.index"));
    {
        auto s = createdSession(packagePath());
        // Each engine differs in one useful way: the first frames are 1000, 2000, 3000 and 4000,
        // only i == 2 moves its index, and only i == 3, the one with the highest numbers, uses
        // drop frame.
        for (int i = 0; i < 4; ++i)
            s->addInputEngine(std::make_unique<FakeInputEngine>(
                QVariantMap{{QStringLiteral("InputUniqueID"), QStringLiteral("in-%1").arg(i)},
                            {QStringLiteral("FramesURL"), dir.filePath(QStringLiteral("in-%1.index").arg(i))},
                            {QStringLiteral("LoadMilliseconds"), 100},
                            {QStringLiteral("FirstFrame"), 1000 * (i + 1)},
                            {QStringLiteral("DropFrame"), i == 3},
                            {QStringLiteral("MovesFramesTo"), i == 2 ? moved : QString()}}));
        // These engines were added after the package was created, and the session goes away
        // without closeSession, so this call is what the test relies on to get them into the file.
        s->saveConfig();
    }
    // Started after the package is built, so only the opening is timed. Loading in turn would take
    // at least 4 x 100 = 400 ms, which the limit of 350 tells apart from loading in parallel.
    QElapsedTimer t;
    t.start();
    Error e;
    // Resume matters here: without it the package opens as an archive, which never writes its
    // configuration, and the moved path could not be saved.
    auto s = QLNVantrelSession::openSession(QUrl::fromLocalFile(packagePath()), &e, {{Resume, true}});
    // Four 100 ms loads in parallel, not one after the other.
    EXPECT_LT(t.elapsed(), 350);
    // Taken before the drain, since the save is part of the queued work and not of openSession
    // itself.
    const QByteArray before = readAll(configPath());
    drainMainQueue();
    EXPECT_EQ(s->saveCount(), 1u);
    EXPECT_NE(readAll(configPath()), before);
    EXPECT_TRUE(readAll(configPath()).contains(moved.toUtf8()));
    // The history holds every engine's frames; drop frame comes from the newest frame.
    const QLNTimecodeSource& history = s->engineController().timecodeSource();
    // Frame 3001 belongs to the engine that starts at 3000, the one whose index moved, so this
    // also shows that its frames were still loaded.
    EXPECT_EQ(history.timecodeForTimecodeFrameNumber(3001)->frameNumber(), 3001);
    // The current value is the newest number, 4002, which lies in the range of the engine starting
    // at 4000. That engine is the drop frame one, hence the next check.
    EXPECT_EQ(history.currentTimeCodeValue()->frameNumber(), 4002);
    EXPECT_TRUE(history.dropFrame());
}

// Another program may still record the package an archive or a fake live is opened on: what the
// reader changes stays in memory, and the recording program's file keeps its bytes until the
// reader goes live and records the package itself.
TEST_F(SessionTest, AnArchiveOrFakeLiveNeverWritesTheConfigurationOfThePackage)
{
    // The temporary session is destroyed at the end of this statement, so nothing else has the
    // package open when its bytes are read.
    createdSession(packagePath())->closeSession();
    const QByteArray recorded = readAll(configPath());
    // Without this, a configuration that was never written could compare equal to itself all the
    // way through.
    ASSERT_FALSE(recorded.isEmpty());
    for (const QVariantMap& options : {QVariantMap{}, QVariantMap{{FakeLive, true}}}) {
        SCOPED_TRACE(options.value(FakeLive).toBool() ? "fake live" : "archive");
        Error e;
        auto s = QLNVantrelSession::openSession(QUrl::fromLocalFile(packagePath()), &e, options);
        drainMainQueue();
        // Changed after the drain, so it is the mode, and no longer the reopening state, that
        // keeps these settings out of the file. An explicit saveConfig and the close are tried as
        // well.
        s->setPresetDuration(60);
        s->setPodsConfigurationEngineUniqueID(QStringLiteral("IN-cam-1"), 2);
        s->saveConfig();
        s->closeSession();
        EXPECT_EQ(s->saveCount(), 0u);
        EXPECT_EQ(readAll(configPath()), recorded);
        EXPECT_EQ(s->presetDuration(), 60.0); // kept for the session's own use
    }
    // Going back to live makes it the recording program: its settings are saved from then on.
    Error e;
    // No options, so this is an archive again. The 60 set below stays in memory; after
    // goBackToLive the setter for 120 must write the file by itself, with no call to saveConfig.
    auto s = QLNVantrelSession::openSession(QUrl::fromLocalFile(packagePath()), &e);
    drainMainQueue();
    s->setPresetDuration(60);
    EXPECT_EQ(readAll(configPath()), recorded);
    s->goBackToLive();
    s->setPresetDuration(120);
    EXPECT_EQ(PropertyList::readFile(configPath()).toMap().value(PresetDuration), QVariant(120.0));
    s->closeSession();
}

// Two inputs recorded the same timecodes at different times (the second's run a frame behind):
// the reopened table gives each frame number the first input's frame, at its session time.
TEST_F(SessionTest, AReopenedTableGivesEachTimecodeTheFirstInputsFrame)
{
    {
        // The starts of 1000 and 1002 with offsets of 0 and -1 make the second input's timecodes
        // begin at 1001. They overlap the first input's numbers but carry later session times, so
        // the table has to choose between the two.
        auto s = createdSession(packagePath());
        for (int i = 0; i < 2; ++i)
            s->addInputEngine(std::make_unique<FakeInputEngine>(
                QVariantMap{{QStringLiteral("InputUniqueID"), QStringLiteral("in-%1").arg(i)},
                            {QStringLiteral("FramesURL"), dir.filePath(QStringLiteral("in-%1.index").arg(i))},
                            {QStringLiteral("FirstFrame"), 1000 + 2 * i},
                            {QStringLiteral("TimecodeOffset"), -i}}));
        s->saveConfig();
    }
    Error e;
    auto s = QLNVantrelSession::openSession(QUrl::fromLocalFile(packagePath()), &e);
    ASSERT_TRUE(s) << e.description().toStdString();
    drainMainQueue();
    QList<QLNVantrelInputEngine*> engines;
    // Leaves out cam-1, which came with createdSession and has no frame index. The checks below
    // take first() as in-0 and last() as in-1, so they depend on inputEngines keeping the order in
    // which engines were added.
    for (QLNVantrelInputEngine* engine : s->inputEngines())
        if (engine->inputUniqueID().startsWith(QStringLiteral("in-")))
            engines.append(engine);
    ASSERT_EQ(engines.size(), 2);
    const QLNTimecodeSource& table = s->engineController().timecodeSource();
    for (const QLNTimeStampedFrame& f : engines.first()->timeStampeFrames()) {
        SCOPED_TRACE(f.smpteTimecode.frameNumber());
        EXPECT_DOUBLE_EQ(table.timeStampForTimecodeFrameNumber(uint32_t(f.smpteTimecode.frameNumber())),
                         f.timeStamp);
    }
    // The number only the second input recorded is its frame's.
    const QLNTimeStampedFrame last = engines.last()->timeStampeFrames().back();
    EXPECT_DOUBLE_EQ(table.timeStampForTimecodeFrameNumber(uint32_t(last.smpteTimecode.frameNumber())),
                     last.timeStamp);
}

// Files written by plistlib in both forms: the reading rules and their defaults.
TEST_F(SessionTest, ConfigurationFilesFromPlistlibFollowTheReadingRules)
{
    // The base dictionary holds just two keys, so the "plain" case shows the default for whatever
    // is missing. The other cases add to it or replace entries in it. The format argument must be
    // the name of a plistlib constant, since getattr looks it up.
    const char* script = R"PY(
import plistlib, sys
path, fmt, case = sys.argv[1], sys.argv[2], sys.argv[3]
d = {"PresetDuration": 1200.0, "DisplayMode": "720p50"}
if case == "modes":
    d["DisplayModeV2"] = {"QLNDisplayModeNameKey": "1080i50", "QLNDisplayModeFrameDurationKey": 1000,
                          "QLNDisplayModeTimeScaleKey": 25000, "QLNDisplayModeWidthKey": 1920,
                          "QLNDisplayModeHeightKey": 1080, "QLNDisplayModeFieldDominance": 2}
if case == "types":
    d.update({"Codec": 5, "LevelA": "YES", "PresetDuration": "long", "numberOfAudioChannels": "8",
              "Transport": 2, "PodsConfiguration": [], "MulticamUniqueID": 7})
if case == "tc":
    d.update({"TimecodeSourceType": 0, "TimecodeSourceTypeString": "Application",
              "IncomingTCIsHalfSourceFrameRate": False, "Codec": "XDCAM HD 422",
              "numberOfAudioChannels": 2, "bitsPerAudioChannel": 24})
plistlib.dump(d, open(path, "wb"), fmt=getattr(plistlib, fmt))
)PY";
    for (const char* format : {"FMT_XML", "FMT_BINARY"}) {
        for (const char* which : {"plain", "modes", "types", "tc"}) {
            SCOPED_TRACE(std::string(format) + " " + which);
            const QString name = QStringLiteral("%1-%2.rpl").arg(QLatin1String(format), QLatin1String(which));
            // Each of the eight combinations gets its own package, an otherwise empty folder, so
            // opening must also cope without playlists or the other files a created package has.
            QDir().mkpath(packagePath(name));
            bool ok = false;
            python(script, {configPath(name), QLatin1String(format), QLatin1String(which)}, &ok);
            ASSERT_TRUE(ok);
            Error e;
            auto s = QLNVantrelSession::openSession(QUrl::fromLocalFile(packagePath(name)), &e);
            const std::string w = which;
            if (w == "plain") {
                EXPECT_EQ(s->videoPresetName(), QStringLiteral("Apple ProRes 422"));
                EXPECT_EQ(s->numberOfAudioChannels(), 16u);
                EXPECT_EQ(s->bitsPerAudioChannel(), 16u);
                EXPECT_EQ(s->videoMode()->name(), QStringLiteral("720p50"));
                EXPECT_EQ(s->presetDuration(), 1200.0);
                EXPECT_TRUE(s->incomingTCIsHalfSourceFrameRate());
            } else if (w == "modes") {
                // DisplayModeV2 wins over DisplayMode, which still says 720p50 in this file.
                EXPECT_EQ(s->videoMode()->name(), QStringLiteral("1080i50"));
            } else if (w == "types") {
                // A value of the wrong type is dropped, not converted: the string "8" gives the
                // default of 16 channels, "long" gives 10800 instead of the base 1200, "YES" is
                // not true, and the number 2 for the transport gives 1, as the file stores that
                // setting as text.
                EXPECT_EQ(s->videoPresetName(), QStringLiteral("Apple ProRes 422"));
                EXPECT_FALSE(s->levelA());
                EXPECT_EQ(s->presetDuration(), 10800.0);
                EXPECT_EQ(s->numberOfAudioChannels(), 16u);
                EXPECT_EQ(s->transport(), 1);
                EXPECT_EQ(s->podsConfigurationEnginesUniqueIDs(), QStringList());
                EXPECT_NE(s->sessionMulticamUniqueID(), QStringLiteral("7"));
            } else {
                // The number and the string disagree on purpose. The number decides: type 0 means
                // no timecode source, although the string says Application.
                EXPECT_EQ(s->inputsTimecodeSourceType(), 0);
                EXPECT_EQ(s->inputsTimecodeSource(), nullptr);
                EXPECT_FALSE(s->incomingTCIsHalfSourceFrameRate());
                EXPECT_EQ(s->videoPresetName(), QStringLiteral("XDCAM HD 422"));
                // 24 bits take 3 bytes, times 2 channels.
                EXPECT_EQ(s->asbd().mBytesPerFrame, 6u);
            }
            // Lets the queued part of the opening run while this session still exists, before the
            // next combination starts.
            drainMainQueue();
        }
    }
}

// If the media clock had kept running, it would now read storedCA + (nowCF - storedCF). The
// correction is that value minus nowCA, and it is applied only when the gap is large enough to
// mean a restart.
TEST_F(SessionTest, TheMediaClockCorrectionFollowsARestartOnly)
{
    struct Case {
        double storedCF, storedCA, nowCF, nowCA, offset;
    };
    // The third case would read 500 + 100 = 600 and reads 591, a gap of 9 s, so it is left at 0.
    // In the last case the same sum would give 4480, but the stored CF of 0 makes the pair
    // unusable.
    const Case cases[] = {
        // Created at CF 1000 / CA 500; 100 s later, no restart: the pair moved together.
        {1000, 500, 1100, 600, 0},
        // Restarted: the media clock is back at 20 s while 3000 s passed.
        {1000, 500, 4000, 20, 500 + 3000 - 20},
        // Just under the 10 s threshold.
        {1000, 500, 1100, 591, 0},
        // A pair that is not both positive gives no correction.
        {0, 500, 4000, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // The sum is just a way to get a different name for each case: 1600, 1020, 1591 and 20.
        const QString name = QStringLiteral("clock-%1.rpl").arg(c.nowCA + c.storedCF);
        QDir().mkpath(packagePath(name));
        ASSERT_TRUE(PropertyList::writeFile(
            configPath(name), QVariantMap{{CFCreationDate, c.storedCF}, {CACreationDate, c.storedCA}}));
        // The clocks are set for the class, not for one session, and must be in place before
        // openSession, because the offset is checked as soon as that returns.
        QLNVantrelSession::setClocks({[&] { return c.nowCF; }, [&] { return c.nowCA; }});
        Error e;
        auto s = QLNVantrelSession::openSession(QUrl::fromLocalFile(packagePath(name)), &e);
        EXPECT_DOUBLE_EQ(s->CATimeOffset(), c.offset);
        // The history source has to carry the same correction, or its times would not match the
        // session's.
        EXPECT_DOUBLE_EQ(s->engineController().timecodeSource().CATimeOffset(), c.offset);
        drainMainQueue();
    }
}

TEST_F(SessionTest, ADamagedConfigurationOpensWithDefaultsAndIsKeptBeforeTheNextSave)
{
    QDir().mkpath(packagePath());
    // Cut off inside an open dictionary, so it cannot be parsed. The round number added at the end
    // makes the two damaged files differ, which shows later which of them was kept where.
    const QByteArray damaged("<?xml version=\"1.0\"?><plist><dict><key>Engines</key><array><dict>");
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        {
            // Opening with WriteOnly empties the file, so round 2 replaces the good configuration
            // saved by round 1. The block closes the file before the session reads it.
            QFile f(configPath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(damaged + QByteArray::number(round));
        }
        Error e;
        // Opened with Resume because an archive would never save, and the damaged file is set
        // aside by the next save.
        auto s = QLNVantrelSession::openSession(QUrl::fromLocalFile(packagePath()), &e, {{Resume, true}});
        // The error is reported, yet a usable session still comes back with default settings and
        // no engines.
        EXPECT_FALSE(e.isNull());
        EXPECT_EQ(s->mode(), 0u);
        EXPECT_EQ(s->presetDuration(), 10800.0);
        EXPECT_TRUE(s->inputEngines().isEmpty());
        drainMainQueue();
        s->setPresetDuration(60);
        // The damaged file is kept as it was; an earlier kept file is never overwritten.
        const QString kept = QDir(packagePath())
                                 .filePath(round == 1 ? QStringLiteral("VantrelSession.plist.corrupt")
                                                      : QStringLiteral("VantrelSession.plist.corrupt 2"));
        EXPECT_EQ(readAll(kept), damaged + QByteArray::number(round));
        EXPECT_TRUE(PropertyList::readFile(configPath()).toMap().value(PresetDuration) == 60.0);
    }
    // Checked again after round 2, which had to choose the name ending in 2 and leave this file
    // with the bytes of round 1.
    EXPECT_EQ(readAll(QDir(packagePath()).filePath(QStringLiteral("VantrelSession.plist.corrupt"))),
              damaged + "1");
}

TEST_F(SessionTest, PlaylistFileNamesStayInsideThePlaylistsFolder)
{
    auto s = createdSession(packagePath());
    // From this folder, "../../victim" climbs out of the package into the folder that holds it, so
    // an ID used unchecked as a file name could overwrite or delete files there.
    const QString folder = QDir(packagePath()).filePath(QStringLiteral("Playlists"));
    const QString victim = dir.filePath(QStringLiteral("victim"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // Covers climbing out, a subfolder, the two special folder names, the backslash that separates
    // folders on Windows, a NUL character that would end a C path early, and no name at all.
    const QStringList unsafe{QStringLiteral("../../victim"),
                             QStringLiteral("a/b"),
                             QStringLiteral("."),
                             QStringLiteral(".."),
                             QStringLiteral("x\\y"),
                             QString(QChar(0)) + QStringLiteral("z"),
                             QString()};
    for (const QString& id : unsafe) {
        SCOPED_TRACE(id.toStdString());
        Playlist* p = s->addNewPlaylist();
        // Restoring does not fail on such an ID; it gives the playlist a different, usable one.
        // The written file's folder must equal Playlists exactly, so a subfolder would fail too.
        p->restoreFromDict({{QStringLiteral("uniqueID"), id}});
        EXPECT_NE(p->uniqueID(), id);
        EXPECT_TRUE(Playlist::isSafeUniqueID(p->uniqueID()));
        s->writePlaylist(p);
        EXPECT_EQ(QFileInfo(p->fileURL().toLocalFile()).absolutePath(), folder);
    }
    Playlist* kept = s->addNewPlaylist();
    // Spaces, hyphens and a dot inside the name are allowed, so an ordinary ID must survive
    // unchanged.
    kept->restoreFromDict({{QStringLiteral("uniqueID"), QStringLiteral("My-ID 7.v2")}});
    EXPECT_EQ(kept->uniqueID(), QStringLiteral("My-ID 7.v2"));
    // A playlist read from a file whose ID climbs out gets a new one; deleting outside is refused.
    s->erasePlaylistAtURL(QUrl::fromLocalFile(victim));
    EXPECT_EQ(readAll(victim), QByteArray("keep"));
    ASSERT_TRUE(
        PropertyList::writeFile(QDir(folder).filePath(QStringLiteral("evil")),
                                QVariantMap{{QStringLiteral("uniqueID"), QStringLiteral("../../victim")},
                                            {QStringLiteral("displayName"), QStringLiteral("Evil")}}));
    // Closed and destroyed first, so the reopened session learns of the planted playlist from the
    // folder alone.
    s->closeSession();
    s.reset();
    Error e;
    auto reopened = QLNVantrelSession::openSession(QUrl::fromLocalFile(packagePath()), &e);
    drainMainQueue();
    Playlist* evil = reopened->playlistWithDisplayName(QStringLiteral("Evil"));
    ASSERT_NE(evil, nullptr);
    EXPECT_TRUE(Playlist::isSafeUniqueID(evil->uniqueID()));
    // The playlist has a new ID by now, but the file it came from, named "evil", must still go,
    // while the file its stored ID pointed to stays.
    reopened->removePlaylist(evil);
    EXPECT_EQ(readAll(victim), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("evil"))));
}

// createdSession already made "Playlist 1". After adding 2 and 3 and removing 1 and 3, only 2 is
// left, so the next name is 1. Numbering by count plus one would give a second "Playlist 2".
TEST_F(SessionTest, NewPlaylistsTakeTheSmallestFreeNumber)
{
    auto s = createdSession(packagePath());
    EXPECT_EQ(s->addNewPlaylist()->playlistDisplayName(), QStringLiteral("Playlist 2"));
    EXPECT_EQ(s->addNewPlaylist()->playlistDisplayName(), QStringLiteral("Playlist 3"));
    s->removePlaylist(s->playlistWithDisplayName(QStringLiteral("Playlist 1")));
    s->removePlaylist(s->playlistWithDisplayName(QStringLiteral("Playlist 3")));
    EXPECT_EQ(s->addNewPlaylist()->playlistDisplayName(), QStringLiteral("Playlist 1"));
    s->createDefaultPlaylist(); // has playlists: nothing
    EXPECT_EQ(s->playlistsCount(), 2);
    // Removing a playlist also removes its file: four were made in all and two remain.
    EXPECT_EQ(QDir(QDir(packagePath()).filePath(QStringLiteral("Playlists"))).entryList(QDir::Files).size(),
              2);
}
