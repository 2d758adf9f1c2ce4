// A saved session package with numbers out of range: a recording made by the session, its
// settings file then edited by Python's plistlib one value at a time. Each opens without a crash
// or a runaway allocation, the value takes its key's load error or its default with one log
// line, and the rest of the package (the other settings, both engines, their movies) is intact.
#include "core/log/QLNLogController.h"
#include "engines/e2e/tests/E2ETestSupport.h"
#include "engines/reader/QLNQuickTimeFileReader.h"

namespace e2e
{
namespace
{

// Sets one value of a property list: argv path, JSON key path (strings and list indexes), and the
// value as JSON ("nan", "inf" and "-inf" as reals).
const char* kEditScript = R"PY(
import json, plistlib, sys
path, keys, value = sys.argv[1], json.loads(sys.argv[2]), sys.argv[3]
d = plistlib.load(open(path, "rb"))
v = float(value) if value in ("nan", "inf", "-inf") else json.loads(value)
node = d
for k in keys[:-1]:
    node = node[k]
node[keys[-1]] = v
plistlib.dump(d, open(path, "wb"))
)PY";

// The technical log's shown lines (the session's load messages are shown).
class ShownLines : public QLNLogControllerDelegate
{
public:
    // The controller holds one delegate, so only one ShownLines may live at a time: a second would
    // take over the messages, and whichever died first would leave none set.
    ShownLines() { QLNLogController::sharedLogController().setLogDelegate(this); }
    ~ShownLines() override { QLNLogController::sharedLogController().setLogDelegate(nullptr); }
    // The lock lets a message that arrives on another thread be appended while count() or all()
    // walks the list.
    bool displayLogMessage(const QString& text, qint64) override
    {
        std::lock_guard g(m_lock);
        m_lines << text;
        return true;
    }
    // Counts lines, not occurrences: contains() adds 0 or 1, so a line that names the key twice
    // still counts once.
    int count(const QString& part) const
    {
        std::lock_guard g(m_lock);
        int n = 0;
        for (const QString& l : m_lines)
            n += l.contains(part);
        return n;
    }
    QString all() const
    {
        std::lock_guard g(m_lock);
        return m_lines.join(QLatin1Char('\n'));
    }

private:
    // Mutable so that the const readers can take it.
    mutable std::mutex m_lock;
    QStringList m_lines;
};

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    // A file that can't be opened gives the same empty array as an empty one; the caller's check
    // on the contents catches both.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// One recording serves every case: its settings file is kept in memory, and each case restores it,
// changes one value, opens the package, checks it and closes it again.
TEST_F(EndToEndTest, NumbersOutOfRangeInASavedPackageTakeTheirDefaultsAndTheRestOpens)
{
    ASSERT_TRUE(replay->record()) << log.all().toStdString();
    spin(2.5);
    ASSERT_TRUE(replay->stopRecording());
    const QString package = session().path();
    const QString config = QDir(package).filePath(QLNVantrelSession::kConfigFileName);
    // The values as the live readers held them before saving, copied because those readers go with
    // the session.
    struct Saved {
        QString id;
        uint64_t bytesPerSecond, audioBytesPerSecond, maxFrameSize;
        double sampleRate;
    };
    // Filled in the order of the inputs; the checks after each reopening pair saved[i] with the
    // engine at index i, so the two orders must agree.
    std::vector<Saved> saved;
    for (Input* e : replay->inputs) {
        const engines::QLNQuickTimeFileReader* r = e->files().reader();
        ASSERT_NE(r, nullptr);
        saved.push_back({e->inputUniqueID(), r->bytesPerSecond(), r->audioBytesPerSecond(), r->maxFrameSize(),
                         r->asbd().mSampleRate});
        // With zero here, the later comparisons would also pass for a reader that had lost its
        // rate.
        ASSERT_GT(saved.back().bytesPerSecond, 0u);
    }
    const QString codec = session().videoPresetName();
    const QString modeName = session().videoMode()->name();
    // Gives the package a playlist, so that each case can show it survives a bad number elsewhere.
    session().createDefaultPlaylist();
    ASSERT_EQ(session().playlistsCount(), 1);
    replay->stopOutputs();
    clock().stop();
    // The file must be written before it is read as the original that every case starts from.
    session().saveConfig();
    session().closeSession();
    // The recording session is let go, and the list of its inputs emptied, before the cases open
    // the same package.
    replay->session.reset();
    replay->inputs.clear();
    spin(0.2);
    const QByteArray original = fileBytes(config);
    ASSERT_FALSE(original.isEmpty());

    const QString engine0 = QStringLiteral("Engines/0/");
    const QString asbd = engine0 + QStringLiteral("audioStreamBasicDescription/");
    struct Case {
        QString keyPath; // "/"-separated; numbers index arrays
        // Passed to the script as text: "-3" is stored as an integer, "1e300" as a real.
        // 18446744073709551615 is 2^64 - 1, the largest integer plistlib will write.
        const char* value;
        // Must be specific enough to match a single line over both logs, since the count is
        // compared with exactly 1.
        const char* logged; // part of the one line it gives
    } cases[] = {
        {QStringLiteral("numberOfAudioChannels"), "-3", "numberOfAudioChannels"},
        {QStringLiteral("numberOfAudioChannels"), "100000", "numberOfAudioChannels"},
        {QStringLiteral("numberOfAudioChannels"), "0", "numberOfAudioChannels"},
        {QStringLiteral("numberOfAudioChannels"), "nan", "numberOfAudioChannels"},
        {QStringLiteral("bitsPerAudioChannel"), "-16", "bitsPerAudioChannel"},
        {QStringLiteral("bitsPerAudioChannel"), "4096", "bitsPerAudioChannel"},
        {QStringLiteral("PresetDuration"), "nan", "PresetDuration"},
        {QStringLiteral("PresetDuration"), "-5", "PresetDuration"},
        {QStringLiteral("PresetDuration"), "1e300", "PresetDuration"},
        {QStringLiteral("PresetDuration"), "inf", "PresetDuration"},
        {QStringLiteral("UserTimeCodeDelayInFrames"), "nan", "UserTimeCodeDelayInFrames"},
        {QStringLiteral("UserTimeCodeDelayInFrames"), "1e300", "UserTimeCodeDelayInFrames"},
        {engine0 + QStringLiteral("AudioBytesPerSecond"), "9223372036854775807", "Failed to load Bytes/s"},
        {engine0 + QStringLiteral("BytesPerSecond"), "1e300", "Failed to load audio Bytes/s"},
        {engine0 + QStringLiteral("BytesPerSecond"), "18446744073709551615", "Failed to load audio Bytes/s"},
        {engine0 + QStringLiteral("MaxFrameSize"), "4611686018427387904", "Failed to load maxFrameSize"},
        {asbd + QStringLiteral("SampleRate"), "nan", "audio description"},
        {asbd + QStringLiteral("SampleRate"), "0", "audio description"},
        {asbd + QStringLiteral("SampleRate"), "1e300", "audio description"},
        {asbd + QStringLiteral("ChannelsPerFrame"), "100000", "audio description"},
        {asbd + QStringLiteral("BytesPerFrame"), "4294967295", "audio description"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.keyPath + QStringLiteral(" = ") + QLatin1String(c.value)).toStdString());
        {
            // The block closes the file, and so flushes it, before Python reads it. Truncating
            // matters because the previous case's edit may have left a longer file.
            QFile f(config);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(original);
        }
        QJsonArray keys;
        for (const QString& k : c.keyPath.split(QLatin1Char('/'))) {
            bool isIndex = false;
            const int i = k.toInt(&isIndex);
            // List indexes must reach the script as numbers, since Python can't index a list with
            // a string: "Engines/0/MaxFrameSize" becomes ["Engines",0,"MaxFrameSize"].
            keys.append(isIndex ? QJsonValue(i) : QJsonValue(k));
        }
        // Python stops reading its own options after -c and the script, so values such as "-16"
        // and "-inf" arrive as plain arguments.
        const peer::ToolRun edit = peer::runTool(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QString::fromLatin1(kEditScript), config,
             QString::fromUtf8(QJsonDocument(keys).toJson(QJsonDocument::Compact)), QLatin1String(c.value)});
        // A wrong key in the middle of the path fails here, but the last key is simply assigned,
        // so a misspelt one would be added without an error.
        ASSERT_EQ(edit.exitCode, 0) << edit.err.toStdString();

        // Set up before the session opens, so that messages logged during loading are caught.
        ShownLines shown;
        // This log runs on through all cases, so only the growth counts: if an earlier case left
        // one matching line and this one adds another, 2 - 1 gives 1.
        const int engineLinesBefore = log.count(QLatin1String(c.logged));
        Error error;
        std::unique_ptr<QLNVantrelSession> s =
            QLNVantrelSession::openSession(QUrl::fromLocalFile(package), &error);
        ASSERT_TRUE(s);
        // Opening goes on after openSession() returns; the error, the log and the engines are
        // checked once it has finished.
        ASSERT_TRUE(waitFor([&] { return !s->isReopeningSession(); }, 30));
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        // The session's lines go to the technical log, the engines' through their own sink.
        EXPECT_EQ(
            shown.count(QLatin1String(c.logged)) + log.count(QLatin1String(c.logged)) - engineLinesBefore, 1)
            << shown.all().toStdString();

        // The session's numbers are in range, whatever was stored.
        EXPECT_EQ(s->numberOfAudioChannels(), 16u);
        // Checked in every case, so 16 has to be both the value saved in the package and the
        // default that replaces a bad one; the preset duration of 10800 works the same way.
        EXPECT_EQ(s->bitsPerAudioChannel(), 16u);
        EXPECT_TRUE(std::isfinite(s->presetDuration()));
        EXPECT_EQ(s->presetDuration(), 10800.0);
        // A bound, not an exact value: 1e300 or NaN must not turn into a delay beyond 2^31 frames.
        // The 64-bit 1 keeps the shift from overflowing an int.
        EXPECT_LE(std::abs(s->userTimecodeDelayInFrames()), int64_t(1) << 31);
        EXPECT_EQ(s->videoPresetName(), codec);
        EXPECT_EQ(s->videoMode()->name(), modeName);
        EXPECT_NE(s->clipsAndMarkersDocument(), nullptr);
        EXPECT_EQ(s->playlistsCount(), 1);

        // Both engines, each with its movie; the edited one keeps no value out of range.
        ASSERT_EQ(s->inputEngines().size(), 2);
        for (size_t i = 0; i < saved.size(); ++i) {
            SCOPED_TRACE(i);
            // Null for an engine of another type as well as for a missing one, so the next check
            // covers both.
            auto* e = dynamic_cast<Input*>(s->inputEngineAtIndex(qsizetype(i)));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->inputUniqueID(), saved[i].id);
            const engines::QLNQuickTimeFileReader* r = e->files().reader();
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(r->fileURL().isLocalFile());
            // Only the first engine is ever edited, and only by keys under Engines/0; for a
            // session key both engines must match their saved values exactly.
            const bool edited = i == 0 && c.keyPath.startsWith(engine0);
            if (!edited) {
                EXPECT_EQ(r->bytesPerSecond(), saved[i].bytesPerSecond);
                EXPECT_EQ(r->audioBytesPerSecond(), saved[i].audioBytesPerSecond);
                EXPECT_EQ(r->maxFrameSize(), saved[i].maxFrameSize);
                EXPECT_EQ(r->asbd().mSampleRate, saved[i].sampleRate);
            }
            // For the edited engine either the saved value or a smaller fallback passes, while a
            // huge stored number such as 2^62 does not.
            EXPECT_LE(r->bytesPerSecond(), saved[i].bytesPerSecond);
            EXPECT_LE(r->audioBytesPerSecond(), saved[i].audioBytesPerSecond);
            EXPECT_LE(r->maxFrameSize(), saved[i].maxFrameSize);
            // NaN equals nothing, so a stored NaN that got through would fail both halves.
            EXPECT_TRUE(r->asbd().mSampleRate == 0 || r->asbd().mSampleRate == saved[i].sampleRate);
            EXPECT_LE(r->asbd().mChannelsPerFrame, 16u);
        }
        // Closed before the next case rewrites the same settings file.
        s->closeSession();
        s.reset();
        spin(0.1);
    }
}

} // namespace e2e
