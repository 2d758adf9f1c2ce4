#pragma once
// The technical log's shown lines inside the activity window: a date and message table filled
// once a second from the lines queued since, repeats folded, problems marked "!", at most 4000
// lines behind a marker row, a filter, copying of the selected lines, and the window brought on
// screen (behind the operator's windows) when a problem arrives.
//
// Threads: displayLogMessage may be called on any thread (the technical log calls it on the
// logging thread, one call at a time); it only folds, measures and queues the line under
// m_stackLock. timerAction, on the main thread, swaps the queue out under that lock and changes
// the table after releasing it, so a logging thread never waits for the interface.
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>
#include <atomic>
#include <mutex>
#include <optional>

#include "app/log/QLNLogEntriesModel.h"

class QLineEdit;
class QPushButton;
class QTableView;

inline const QString QLNLogsClearedNotification = QStringLiteral("logsCleared");

class QLNLogViewController : public QWidget
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaximumShownLogs = 4000;

    // Registers "ShowLogWindowOnError" YES and "LogAutoscrolling" NO in the standard defaults.
    static void initialize();
    // The lines' text attributes: "font", DejaVu Sans Mono (our face for Menlo) at 11 points; the
    // colour is the view's label colour. A new map on every call.
    static QVariantMap logsStringAttributes();
    static std::optional<QString> logStringForDictionary(const QLNLogEntry& entry);
    // Control characters (but tab and line feed) as \xNN and unpaired surrogates as \uNNNN, so a
    // line shows, filters and copies as text.
    static QString escapedLogMessage(const QString& message);

    explicit QLNLogViewController(QWidget* parent = nullptr);
    ~QLNLogViewController() override;

    void setupForViewContainer(QWidget* container);

    void displayLogMessage(const QString& message, qint64 logLevel);
    void displayLogMessage(const QString& message, const QVariantMap& attributes, qint64 logLevel);
    void appendLogMessage(const QString& message, const QVariantMap& attributes);

    void timerAction();
    void writeLogs(const QList<QLNLogEntry>& entries);
    void startTimer();
    void stopTimer();

    // Actions.
    void resetWarningsButtonPushed();
    void filterSearchFieldAction();
    void copy();
    void setFilterString(const QString& filter);
    void controlTextDidChange();
    int heightOfRow(int row) const;
    void resetLogsMessageColumnWidth();

    // Outlets and state.
    QTableView* logsTableView() const { return m_table; }
    QLineEdit* searchField() const { return m_searchField; }
    QPushButton* resetWarningsButton() const { return m_resetButton; }
    QLNLogFilterModel* logsArrayController() const { return m_arranged; }
    const QList<QLNLogEntry>& logsAll() const { return m_all->entries(); }
    int neededLogsMessageTableColumnWidth() const { return m_neededWidth.load(); }
    qint64 displayedLogMessageRepeatCount() const;
    QString lastDisplayedLogMessage() const;
    bool logsStackContainsError() const;
    qsizetype queuedLogCount() const;
    bool hasTimer() const { return m_timer != nullptr; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void writeLogs(const QList<QLNLogEntry>& entries, bool olderDropped);
    void updateRowHeights(int firstRow);
    void raiseWidth(int width);

    QTableView* m_table = nullptr;
    QLineEdit* m_searchField = nullptr;
    QPushButton* m_resetButton = nullptr;
    QLNLogEntriesModel* m_all = nullptr;
    QLNLogFilterModel* m_arranged = nullptr;
    QTimer* m_timer = nullptr;
    bool m_columnsFitted = false;
    qreal m_lineSpacing = 0; // of the lines' font

    // Guards the three below. The queue keeps the kMaximumShownLogs newest lines, as the table
    // would: a main thread held up for a while costs no more memory than the table holds.
    mutable std::mutex m_stackLock;
    QList<QLNLogEntry> m_logsStack;
    bool m_logsStackContainsError = false;
    bool m_logsStackDroppedOlder = false; // lines went before the table saw them

    // The repeat folding of the calls that receive lines.
    mutable std::mutex m_foldLock;
    qint64 m_repeatCount = 0;
    std::optional<QString> m_lastDisplayedLogMessage;

    std::atomic<int> m_neededWidth{0};
};
