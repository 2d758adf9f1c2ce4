#pragma once
// Growing recording files made by the recorder engine from the test-signal device, once per test
// program and all at the same time (each input records in real time), and ffmpeg's view of them:
// the md5 of every video packet and the raw bytes of the first sound track.
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "recorder/engine/tests/EngineTestSupport.h"

namespace cliptest
{

struct Recording {
    QString path;
    int32_t fps = 0; // rounded
    bool loop = false;
};

inline QVariantMap clipDestination(const QString& id, const QString& folder, const QVariantMap& preset,
                                   double loopSeconds = 0)
{
    QVariantMap d = enginetest::destination(id, folder, id.toLower(), preset);
    if (loopSeconds > 0) {
        d[DestinationQTEditWhileIngestLoop] = true;
        d[DestinationQTEditWhileIngestDuration] = loopSeconds;
        d[classicIncreaseDuration] = false;
    }
    return d;
}

// What ffmpeg finds in a file: the md5 of each video packet in order, and the first sound track.
struct PeerView {
    std::vector<QByteArray> videoMD5;
    QByteArray audio;
};

inline PeerView peerView(const QString& path)
{
    PeerView view;
    int code = 0;
    const QString lines = enginetest::run(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-map"),
         QStringLiteral("0:v"), QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
         QStringLiteral("framemd5"), QStringLiteral("-")},
        &code);
    for (const QString& line : lines.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('#')) || line.trimmed().isEmpty())
            continue;
        const QStringList f = line.split(QLatin1Char(','));
        if (f.size() >= 6)
            view.videoMD5.push_back(f.last().trimmed().toLatin1());
    }
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
             QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-c"), QStringLiteral("copy"),
             QStringLiteral("-f"), QStringLiteral("data"), QStringLiteral("-")});
    p.waitForFinished(120000);
    view.audio = p.readAllStandardOutput();
    return view;
}

inline QByteArray md5Of(const SampleBufferRef& s)
{
    const QByteArray bytes = s && s->dataBuffer() ? s->dataBuffer()->toByteArray() : QByteArray();
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// The recordings of one test program. The files stay until the program ends.
class ClipRecordings
{
public:
    struct Take {
        QString id;
        QString mode;
        QString videoClass;
        uint32_t codec;
        double seconds;
        double loopSeconds = 0;
        int input = 0;
        // Appends to the file of an earlier take (of an earlier call), resuming at this frame.
        QString appendTo = {};
        int64_t appendFrame = 0;
        // The input's picture format when not its default '2vuy' (an uncompressed 'v210' take).
        OSType bufferFormat = 0;
    };

    // Starts every take on its own input (takes sharing an input share a recording,
    // and must then share mode and length); returns when all have finished. May be called again
    // for takes that append to earlier ones.
    bool record(const std::vector<Take>& takes)
    {
        if (!m_plugin)
            m_plugin = std::make_unique<testsignal::Plugin>();
        if (!m_plugin->isLoaded())
            return false;
        std::map<int, QVariantList> settings;
        std::map<int, const Take*> first;
        for (const Take& s : takes) {
            const QString folder = m_dir.filePath(s.appendTo.isEmpty() ? s.id : s.appendTo);
            QVariantMap d =
                clipDestination(s.id, folder, enginetest::preset(s.videoClass, s.codec), s.loopSeconds);
            if (!s.appendTo.isEmpty()) {
                if (path(s.appendTo).isEmpty())
                    return false;
                d[shouldAppend] = true;
                d[appendFilePath] = path(s.appendTo);
                d[appendFrameIndex] = qulonglong(s.appendFrame);
            }
            settings[s.input].append(d);
            first.emplace(s.input, &s);
        }
        m_engines.clear();
        for (auto& [input, list] : settings) {
            const QLNVideoInputRef in = m_plugin->input(input);
            if (!in)
                return false;
            in->setSettingsDictionary({{QStringLiteral("displayModeName"), first[input]->mode}});
            if (first[input]->bufferFormat != 0 && !in->setBufferFormat(first[input]->bufferFormat))
                return false;
            auto engine = std::make_unique<enginetest::TestInputEngine>(in);
            engine->setMaximalRecordingDuration(MediaTime::makeWithSeconds(first[input]->seconds, 1000));
            engine->startWithNextFrame(list);
            if (!enginetest::startInput(*engine))
                return false;
            m_engines[input] = std::move(engine);
        }
        for (auto& [input, engine] : m_engines) {
            enginetest::TestInputEngine* e = engine.get();
            if (!waitFor([e] { return e->started.load(); }, 60))
                return false;
        }
        if (m_whileRecording)
            m_whileRecording(*this);
        for (auto& [input, engine] : m_engines) {
            enginetest::TestInputEngine* e = engine.get();
            if (!waitFor([e] { return !e->isRecording(); }, 120) ||
                !e->waitForFinishedRecordings(std::chrono::seconds(120)))
                return false;
        }
        for (const Take& s : takes) {
            const auto path = m_engines[s.input]->currentSegmentPathForDestinationUniqueID(s.id);
            if (!path)
                return false;
            m_paths[s.id] = *path;
        }
        for (auto& [input, engine] : m_engines)
            engine.reset();
        return true;
    }

    // Runs while every recording is under way (on the test's thread).
    void setWhileRecording(std::function<void(ClipRecordings&)> f) { m_whileRecording = std::move(f); }
    std::optional<QString> segmentPath(int input, const QString& id) const
    {
        auto it = m_engines.find(input);
        return it != m_engines.end() && it->second ? it->second->currentSegmentPathForDestinationUniqueID(id)
                                                   : std::nullopt;
    }
    QString path(const QString& id) const { return m_paths.count(id) ? m_paths.at(id) : QString(); }
    QString dir() const { return m_dir.path(); }

    template <typename F> static bool waitFor(F&& condition, double seconds)
    {
        const double end = dispatch::hostTimeSeconds() + seconds;
        while (!condition()) {
            if (dispatch::hostTimeSeconds() > end)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<testsignal::Plugin> m_plugin;
    std::map<int, std::unique_ptr<enginetest::TestInputEngine>> m_engines;
    std::map<QString, QString> m_paths;
    std::function<void(ClipRecordings&)> m_whileRecording;
};

} // namespace cliptest
