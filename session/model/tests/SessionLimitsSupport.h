#pragma once
// Scripted neighbours of the limits, exports and controller tests: an input engine with set
// figures and a table of recorded frames, the log seen by the operator and written to the file,
// and scripted file systems and clocks.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

#include "core/log/QLNLogController.h"
#include "core/log/QLNLogControllerDelegate.h"
#include "platform/testing/TestStrings.h"
#include "session/model/QLNVantrelSession.h"

namespace limitstest
{

class FakeReader : public QLNEngineFileReader
{
public:
    explicit FakeReader(QUrl url) : m_url(std::move(url)) {}
    QUrl fileURL() const override { return m_url; }

private:
    QUrl m_url;
};

// An input engine whose figures the test sets; its recording holds frames at the given session
// time stamps, numbered from 0, each at file offset number / 25 s.
class ScriptedInputEngine : public QLNVantrelInputEngine
{
public:
    explicit ScriptedInputEngine(QString id, QString name = {}) : m_id(std::move(id)), m_name(std::move(name))
    {
    }
    QString inputUniqueID() const override { return m_id; }
    QString displayName() const override { return m_name.isEmpty() ? m_id : m_name; }
    QVariantMap dictionaryRepresentation() const override { return {{InputUniqueID, m_id}}; }

    void updatePerformanceIndicatorValues() override { updates.fetch_add(1); }
    double writeNeeded() const override { return megabytesPerSecond.load(); }
    MediaTime maximalRecordingDuration() const override
    {
        const double m = maximumSeconds.load();
        return m > 0 ? MediaTime::makeWithSeconds(m, 600) : MediaTime::zero();
    }
    MediaTime totalTimeRecorded() const override
    {
        return MediaTime::makeWithSeconds(recordedSeconds.load(), 600);
    }

    void setRecording(const QUrl& url, std::vector<double> timeStamps)
    {
        m_reader = std::make_unique<FakeReader>(url);
        m_frames = std::move(timeStamps);
    }
    QLNEngineFileReader* fileReader() const override { return m_reader.get(); }
    MediaTime fileOffsetInSecondsFrameGreaterOrEqualToTimeStamp(double t, int64_t* number) const override
    {
        for (size_t i = 0; i < m_frames.size(); ++i)
            if (m_frames[i] >= t)
                return found(i, number);
        return MediaTime::invalid();
    }
    MediaTime fileOffsetInSecondsFrameLessOrEqualToTimeStamp(double t, int64_t* number) const override
    {
        for (size_t i = m_frames.size(); i-- > 0;)
            if (m_frames[i] <= t)
                return found(i, number);
        return MediaTime::invalid();
    }

    std::atomic<double> maximumSeconds{0};
    std::atomic<double> recordedSeconds{0};
    std::atomic<double> megabytesPerSecond{0};
    std::atomic<int> updates{0};

private:
    static MediaTime found(size_t i, int64_t* number)
    {
        if (number)
            *number = int64_t(i);
        return MediaTime::make(int64_t(i), 25);
    }
    QString m_id;
    QString m_name;
    std::unique_ptr<FakeReader> m_reader;
    std::vector<double> m_frames;
};

// The lines the operator is shown (with their level), and every line of the technical log file.
class LogLines : public QLNLogControllerDelegate
{
public:
    explicit LogLines(const QString& folder) : m_folder(folder)
    {
        QLNLogController& log = QLNLogController::sharedLogController();
        m_oldLevel = log.technicalLogLevel();
        m_oldFolder = log.technicalLogFolderPath();
        QDir().mkpath(folder);
        log.setTechnicalLogFolderPath(folder);
        log.setTechnicalLogLevel(3);
        log.setLogDelegate(this);
    }
    ~LogLines() override
    {
        QLNLogController& log = QLNLogController::sharedLogController();
        log.flush();
        log.setLogDelegate(nullptr);
        log.setTechnicalLogLevel(m_oldLevel);
        log.setTechnicalLogFolderPath(m_oldFolder);
    }
    bool displayLogMessage(const QString& text, qint64 level) override
    {
        std::lock_guard g(m_lock);
        m_shown.append({text, level});
        return true;
    }
    QList<std::pair<QString, qint64>> shown() const
    {
        std::lock_guard g(m_lock);
        return m_shown;
    }
    // Shown lines containing the text.
    QList<std::pair<QString, qint64>> shownContaining(const QString& text) const
    {
        QList<std::pair<QString, qint64>> out;
        for (const auto& l : shown())
            if (l.first.contains(text))
                out.append(l);
        return out;
    }
    // Every line written to the file (shown or not), each as its message text.
    QStringList written() const
    {
        QLNLogController::sharedLogController().flush();
        QStringList lines;
        for (const QFileInfo& f : QDir(m_folder).entryInfoList({q("*.log")}, QDir::Files, QDir::Name)) {
            QFile file(f.absoluteFilePath());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QString& line : QString::fromUtf8(file.readAll()).split(q("\r\n"), Qt::SkipEmptyParts))
                lines << line.section(QLatin1Char('\t'), 5); // "!", date, time, day, "", text
        }
        return lines;
    }
    int writtenCount(const QString& text) const
    {
        int n = 0;
        for (const QString& l : written())
            n += l.contains(text) ? 1 : 0;
        return n;
    }

private:
    QString m_folder;
    qint64 m_oldLevel = 2;
    QString m_oldFolder;
    mutable std::mutex m_lock;
    QList<std::pair<QString, qint64>> m_shown;
};

// Runs the main queue until the condition holds or the time is up.
template <typename F> bool spinUntil(F&& condition, double seconds = 5.0)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > qint64(seconds * 1000))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

// The main queue's work, and the objects released from the event loop.
inline void drain()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A volume the test fills and empties; none (unreadable) when `readable` is off.
struct ScriptedVolume {
    std::atomic<qint64> freeBytes{500'000'000'000};
    std::atomic<qint64> totalBytes{1'000'000'000'000};
    std::atomic<bool> readable{true};
    std::atomic<int> reads{0};

    void install()
    {
        QLNVantrelSession::setFileSystemQuery(
            [this](const QString&) -> std::optional<QLNVantrelSession::FileSystemSpace> {
                reads.fetch_add(1);
                if (!readable.load())
                    return std::nullopt;
                return QLNVantrelSession::FileSystemSpace{freeBytes.load(), totalBytes.load()};
            });
    }
};

// A wall clock the test moves (seconds since 2001).
struct ScriptedClock {
    std::atomic<double> now{0};
    void install()
    {
        QLNVantrelSession::setClocks({[this] { return now.load(); }, {}});
    }
    // Local date and time of the day given.
    void setLocal(const QDate& date, const QTime& time)
    {
        now = double(QDateTime(date, time).toSecsSinceEpoch()) - 978307200.0;
    }
};

} // namespace limitstest
