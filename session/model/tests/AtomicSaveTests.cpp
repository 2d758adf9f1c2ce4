#include "SessionTestSupport.h"

#include <QProcess>
#include <QRandomGenerator>
#include <csignal>

using namespace sessiontest;

// The child: saves its configuration in a loop until killed (run by the test below).
TEST_F(SessionTest, SaveLoopChild)
{
    const QString target = qEnvironmentVariable("VANTREL_SAVE_LOOP_PACKAGE");
    if (target.isEmpty())
        GTEST_SKIP() << "run by AKilledSaveLeavesACompleteFile";
    // This process ends killed, never cleaning up: nothing of its own may stay in the temporary
    // folder, so its settings are kept in memory and its folder goes now.
    UserDefaults::standardUserDefaults().setStorePath(QString());
    ASSERT_TRUE(dir.remove());
    QLNVantrelSession s;
    for (int i = 0; i < 8; ++i)
        s.addInputEngine(std::make_unique<FakeInputEngine>(
            QVariantMap{{QStringLiteral("InputUniqueID"), QStringLiteral("input-%1").arg(i)},
                        {QStringLiteral("Notes"), QString(200 * (i + 1), QLatin1Char('x'))}}));
    Error e;
    ASSERT_TRUE(s.createPackageAtURL(QUrl::fromLocalFile(target), &e));
    fputs("ready\n", stdout);
    fflush(stdout);
    for (uint64_t n = 0;; ++n) {
        s.setPresetDuration(double(60 + n % 5000));
        s.setUserTimecodeDelayInFrames(int64_t(n));
    }
}

TEST_F(SessionTest, AKilledSaveLeavesACompleteFile)
{
    // 20 kills, four children at a time (each on its own package) to keep the test short.
    constexpr int kRounds = 20, kParallel = 4;
    const QString program = QCoreApplication::applicationFilePath();
    QStringList copies;
    QRandomGenerator rng(1234);
    for (int wave = 0; wave < kRounds / kParallel; ++wave) {
        std::vector<std::unique_ptr<QProcess>> children;
        for (int i = 0; i < kParallel; ++i) {
            auto child = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("VANTREL_SAVE_LOOP_PACKAGE"),
                       packagePath(QStringLiteral("Kill %1.rpl").arg(wave * kParallel + i)));
            child->setProcessEnvironment(env);
            child->start(program, {QStringLiteral("--gtest_filter=SessionTest.SaveLoopChild")});
            ASSERT_TRUE(child->waitForStarted());
            children.push_back(std::move(child));
        }
        for (int i = 0; i < kParallel; ++i) {
            QProcess& child = *children[size_t(i)];
            QByteArray out;
            while (!out.contains("ready") && child.waitForReadyRead(60000))
                out += child.readAllStandardOutput();
            ASSERT_TRUE(out.contains("ready")) << child.readAllStandardError().toStdString();
        }
        for (int i = 0; i < kParallel; ++i) {
            QThread::msleep(rng.bounded(2, 40));
            ::kill(pid_t(children[size_t(i)]->processId()), SIGKILL);
        }
        for (int i = 0; i < kParallel; ++i) {
            children[size_t(i)]->waitForFinished();
            copies << configPath(QStringLiteral("Kill %1.rpl").arg(wave * kParallel + i));
        }
    }
    bool ok = false;
    const QByteArray out = python(R"PY(
import plistlib, sys
for p in sys.argv[1:]:
    d = plistlib.load(open(p, "rb"))
    assert len(d["Engines"]) == 8 and "DisplayModeV2" in d, p
print(len(sys.argv) - 1)
)PY",
                                  copies, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(out.trimmed(), QByteArray("20"));
}
