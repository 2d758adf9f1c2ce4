#pragma once
// The startup window: a frameless dark window offering a new live session, an archived session
// and the recently used packages (the "SessionsPaths" setting), which open on Return, keypad
// Enter or a double-click (in fake-live mode with Alt held) or show in the file manager. The
// list drops the paths that no longer exist, and every entry that is no path, each time the
// window becomes active. Main thread.
#include <QDBusConnection>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>

class QKeyEvent;
class QLabel;
class QPushButton;
class QTableWidget;

namespace app
{

// A borderless window that can still take the keyboard.
class QLNStartupWindow : public QWidget
{
    Q_OBJECT

public:
    explicit QLNStartupWindow(QWidget* parent = nullptr);

signals:
    void windowDidBecomeKey();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint m_dragOffset;
    bool m_dragging = false;
};

class QLNVantrelStartupWindowController : public QObject
{
    Q_OBJECT

public:
    explicit QLNVantrelStartupWindowController(QObject* parent = nullptr);
    ~QLNVantrelStartupWindowController() override;

    QLNStartupWindow* window() const { return m_window; }
    void showWindow(QObject* sender);

    void checkSessionPathValidity();
    QStringList sessionsPaths() const { return m_sessionsPaths; }
    void setSessionsPaths(const QStringList& paths);
    qsizetype sessionsPathCount() const { return m_sessionsPaths.size(); }

    // Signed row index; -1 (no row) does nothing. Alt (Option) held opens in fake-live mode.
    void openSessionAtIndex(qsizetype index, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Return (36) or keypad Enter (76) opens the selected row and answers YES.
    bool handleKeyDown(QKeyEvent* event);

    QLabel* versionTextField() const { return m_version; }
    QTableWidget* sessionTableView() const { return m_table; }
    QPushButton* createNewLiveSessionView() const { return m_newLive; }
    QPushButton* openArchivedSessionView() const { return m_openArchived; }
    QPushButton* showKnowledgeBaseView() const { return m_knowledgeBase; }
    QWidget* recentProjectsView() const { return m_recent; }

    // Where "show in file manager" asks (the session bus unless given).
    void setFileManagerBus(const QDBusConnection& bus) { m_fileManagerBus = bus; }

public slots:
    void createNewLiveSessionAction(QObject* sender = nullptr);
    void openArchivedSession(QObject* sender = nullptr);
    void showKnowledgeBaseAction(QObject* sender = nullptr);
    void performClose(QObject* sender = nullptr);
    void showInFinder(QObject* sender = nullptr);
    void doubleClick(QObject* sender = nullptr);
    void windowDidBecomeKey();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowDidLoad();
    void reloadTable();

    QPointer<QLNStartupWindow> m_window;
    QLabel* m_version = nullptr;
    QTableWidget* m_table = nullptr;
    QPushButton* m_newLive = nullptr;
    QPushButton* m_openArchived = nullptr;
    QPushButton* m_knowledgeBase = nullptr;
    QPushButton* m_showInFinder = nullptr;
    QWidget* m_recent = nullptr;
    QStringList m_sessionsPaths;
    QMetaObject::Connection m_defaultsConnection;
    std::optional<QDBusConnection> m_fileManagerBus;
    Qt::KeyboardModifiers m_lastClickModifiers = Qt::NoModifier;
};

} // namespace app
