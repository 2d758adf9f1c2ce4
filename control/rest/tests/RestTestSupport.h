#pragma once
// The fixture of the REST tests: a live session on the test-signal inputs (the replay harness),
// made current, with the application's remote control and a web server on a free loopback port
// handing out the REST connection; curl and Python's json as the peers.
#include "control/rest/QLNVantrelWebConnection.h"
#include "control/rest/tests/RestClient.h"
#include "control/web/QLNWebRemoteControl.h"
#include "control/web/QLNWebServer.h"
#include "core/log/QLNLogController.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/e2e/tests/E2ETestSupport.h"
#include "session/controller/QLNVantrelSessionsController.h"

#include <QProcess>

namespace resttest
{

struct Answer {
    int code = 0;
    QByteArray headers;
    QByteArray body;
    QJsonValue json; // as Python's json read it (null when it could not)
};

class RestTest : public ::testing::Test
{
protected:
    // 720p50: the routes do not depend on the picture size, and a machine shared with other
    // builds keeps up with two of them under the sanitizers too.
    void SetUp() override
    {
        if (!peer::havePrograms({"ffmpeg", "ffprobe", "/usr/bin/python3", "curl"}))
            GTEST_SKIP() << "peer programs missing";
        ASSERT_TRUE(dir.isValid());
        replay = std::make_unique<e2e::ReplaySession>(dir.path());
        ASSERT_TRUE(replay->loadError().isEmpty()) << replay->loadError().toStdString();
        QString error;
        ASSERT_TRUE(replay->open(QStringLiteral("720p50"), 2, &error)) << error.toStdString();
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        QLNWebRemoteControl::registerDefaults(defaults);
        defaults.setValue(QStringLiteral("technicalLogFolderPath"), QDir(dir.path()).filePath("Logs"));
        QDir().mkpath(QDir(dir.path()).filePath("Logs"));
        remote = std::make_unique<QLNWebRemoteControl>(defaults);
        QLNVantrelSessionsController::sharedController().setCurrentSession(&session());
        server = QLNWebServer::create(0);
        server->setConnectionFactory(QLNVantrelWebConnection::connectionFactory(remote.get()));
        ASSERT_TRUE(server->start());
        base = QStringLiteral("http://127.0.0.1:%1/").arg(server->boundPort());
    }
    void TearDown() override
    {
        if (server)
            server->stop();
        server.reset();
        QLNVantrelSessionsController::sharedController().setCurrentSession(nullptr);
        remote.reset();
        replay.reset();
    }
    QLNVantrelSession& session() const { return *replay->session; }
    engines::QLNEngineController& clock() const { return replay->clock(); }
    e2e::Input* input(size_t i) const { return replay->inputs.at(i); }

    // curl in the background while the main queue runs (edits wait for it).
    Answer http(const QString& method, const QString& path, const QByteArray& body = {},
                const QStringList& extra = {})
    {
        QProcess curl;
        QStringList args = {"-s", "-i", "--path-as-is", "-X", method};
        if (!body.isNull())
            args << "--data-binary"
                 << "@-"
                 << "-H"
                 << "Content-Type: application/json";
        args << extra << base + path;
        curl.start("curl", args);
        curl.write(body);
        curl.closeWriteChannel();
        e2e::waitFor([&] { return curl.state() == QProcess::NotRunning; }, 30);
        const QByteArray out = curl.readAllStandardOutput();
        Answer a;
        const qsizetype split = out.indexOf("\r\n\r\n");
        a.headers = out.left(split);
        a.body = split < 0 ? QByteArray() : out.mid(split + 4);
        a.code = a.headers.mid(9, 3).toInt();
        const QString bodyPath = dir.filePath("answer.json");
        if (QFile f(bodyPath); f.open(QIODevice::WriteOnly))
            f.write(a.body);
        const peer::ToolRun py = peer::runTool(
            "/usr/bin/python3",
            {"-c", "import json,sys; print(json.dumps(json.load(open(sys.argv[1], 'rb'))))", bodyPath},
            30000);
        if (py.exitCode == 0) {
            const QJsonDocument doc = QJsonDocument::fromJson("[" + py.out + "]");
            a.json = doc.array().at(0);
        }
        return a;
    }
    Answer get(const QString& path, const QStringList& extra = {})
    {
        return http("GET", path, QByteArray(), extra);
    }

    QString sideLog()
    {
        QLNLogController::sharedLogController().flush();
        QString all;
        for (const QFileInfo& f : QDir(QDir(dir.path()).filePath("Logs")).entryInfoList({"*_S-HTTP.log"}))
            if (QFile file(f.filePath()); file.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(file.readAll());
        return all;
    }
    engines::ClipMarkersDocument* document() const
    {
        return static_cast<engines::ClipMarkersDocument*>(session().clipsAndMarkersDocument());
    }

    QTemporaryDir dir;
    inputtest::LogLines log;
    std::unique_ptr<e2e::ReplaySession> replay;
    std::unique_ptr<QLNWebRemoteControl> remote;
    std::shared_ptr<QLNWebServer> server;
    QString base;
};

} // namespace resttest
