#include "app/startup/QLNVantrelStartupWindowController.h"

#include <QApplication>
#include <QDBusMessage>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/application/QuillonApplication.h"
#include "app/startup/QLNStartupSessions.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{

namespace
{

// The platform's key codes of the two keys that open a row.
constexpr int kReturnKeyCode = 36;
constexpr int kKeypadEnterKeyCode = 76;

int platformKeyCode(const QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return)
        return kReturnKeyCode;
    if (event->key() == Qt::Key_Enter)
        return kKeypadEnterKeyCode;
    return -1;
}

QString bundleVersion()
{
    if (auto* a = QuillonApplication::sharedApplication())
        return a->applicationBundleBuildVersion();
    return QCoreApplication::applicationVersion();
}

} // namespace

QLNStartupWindow::QLNStartupWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setFocusPolicy(Qt::StrongFocus);
}

bool QLNStartupWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        emit windowDidBecomeKey();
    return QWidget::event(event);
}

// Without a title bar, the window moves by its background.
void QLNStartupWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QWidget::mousePressEvent(event);
}

void QLNStartupWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_dragOffset);
    QWidget::mouseMoveEvent(event);
}

QLNVantrelStartupWindowController::QLNVantrelStartupWindowController(QObject* parent) : QObject(parent)
{
    windowDidLoad();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    m_defaultsConnection = connect(&defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == SessionsPaths) {
            QStringList paths;
            for (const QVariant& v : UserDefaults::standardUserDefaults().value(SessionsPaths).toList())
                if (v.typeId() == QMetaType::QString)
                    paths << v.toString();
            setSessionsPaths(paths);
        }
    });
    checkSessionPathValidity();
}

QLNVantrelStartupWindowController::~QLNVantrelStartupWindowController()
{
    disconnect(m_defaultsConnection);
    delete m_window.data();
}

void QLNVantrelStartupWindowController::windowDidLoad()
{
    m_window = new QLNStartupWindow;
    m_window->setObjectName(QStringLiteral("QLNVantrelStartupWindowController"));
    m_window->setWindowTitle(QStringLiteral("Welcome to Vantrel"));
    m_window->setAttribute(Qt::WA_TranslucentBackground);
    connect(m_window, &QLNStartupWindow::windowDidBecomeKey, this,
            &QLNVantrelStartupWindowController::windowDidBecomeKey);

    // The content: dark, with rounded corners (radius 5); tiles bordered in white 0.18; the list
    // on (40, 40, 40), its rows on white 0.21.
    auto* content = new QWidget(m_window);
    content->setObjectName(QStringLiteral("startupContent"));
    content->setStyleSheet(QStringLiteral(
        "#startupContent { background: rgb(24, 24, 24); border-radius: 5px; }"
        "QPushButton#tile { color: rgb(235, 235, 235); background: rgb(32, 32, 32);"
        " border: 1px solid rgb(46, 46, 46); padding: 14px; font-size: 15px; text-align: left; }"
        "QPushButton#tile:hover { background: rgb(44, 44, 44); }"
        "QPushButton#tile:focus { border-color: rgb(90, 140, 220); }"
        "QLabel { color: rgb(200, 200, 200); }"
        "#recentProjects { background: rgb(40, 40, 40); }"
        "QTableWidget { background: rgb(40, 40, 40); color: rgb(235, 235, 235); border: none;"
        " selection-background-color: rgb(60, 100, 170); selection-color: white; }"
        "QTableWidget::item { background: rgb(54, 54, 54); padding: 4px; }"
        "QTableWidget::item:selected { background: rgb(60, 100, 170); }"
        "QPushButton#small { color: rgb(235, 235, 235); background: rgb(54, 54, 54);"
        " border: 1px solid rgb(70, 70, 70); padding: 4px 10px; }"));
    auto* outer = new QVBoxLayout(m_window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(content);

    auto* columns = new QHBoxLayout(content);
    auto* left = new QVBoxLayout;
    auto* title = new QLabel(QStringLiteral("Vantrel"));
    title->setStyleSheet(QStringLiteral("font-size: 26px; font-weight: bold; color: white;"));
    left->addWidget(title);
    m_version = new QLabel(QStringLiteral("Version %1").arg(bundleVersion()));
    left->addWidget(m_version);
    left->addSpacing(12);
    const auto tile = [&](const QString& text) {
        auto* b = new QPushButton(text);
        b->setObjectName(QStringLiteral("tile"));
        b->setMinimumWidth(300);
        left->addWidget(b);
        return b;
    };
    m_newLive = tile(QStringLiteral("Create a New Live Session"));
    m_openArchived = tile(QStringLiteral("Open an Archived Session…"));
    m_knowledgeBase = tile(QStringLiteral("Knowledge Base"));
    left->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("small"));
    left->addWidget(close, 0, Qt::AlignLeft);
    columns->addLayout(left);

    m_recent = new QWidget;
    m_recent->setObjectName(QStringLiteral("recentProjects"));
    auto* right = new QVBoxLayout(m_recent);
    right->addWidget(new QLabel(QStringLiteral("Recent Sessions")));
    m_table = new QTableWidget(0, 1);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setMinimumSize(420, 300);
    m_table->installEventFilter(this);
    m_table->viewport()->installEventFilter(this);
    right->addWidget(m_table);
    m_showInFinder = new QPushButton(QStringLiteral("Show in File Manager"));
    m_showInFinder->setObjectName(QStringLiteral("small"));
    right->addWidget(m_showInFinder, 0, Qt::AlignRight);
    columns->addWidget(m_recent, 1);

    connect(m_newLive, &QPushButton::clicked, this, [this] { createNewLiveSessionAction(); });
    connect(m_openArchived, &QPushButton::clicked, this, [this] { openArchivedSession(); });
    connect(m_knowledgeBase, &QPushButton::clicked, this, [this] { showKnowledgeBaseAction(); });
    connect(close, &QPushButton::clicked, this, [this] { performClose(); });
    connect(m_showInFinder, &QPushButton::clicked, this, [this] { showInFinder(); });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this] { doubleClick(); });
    m_window->installEventFilter(this);
    m_window->resize(820, 420);
}

void QLNVantrelStartupWindowController::showWindow(QObject*)
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_table->setFocus();
}

void QLNVantrelStartupWindowController::checkSessionPathValidity()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QVariantList paths = defaults.value(SessionsPaths).toList();
    const qsizetype before = paths.size();
    // Last entry first, so removing keeps the indexes still to visit.
    for (qsizetype i = paths.size() - 1; i >= 0; --i) {
        const QVariant& p = paths[i];
        if (p.typeId() != QMetaType::QString || p.toString().isEmpty() || !QFileInfo::exists(p.toString()))
            paths.removeAt(i);
    }
    if (paths.size() != before || defaults.value(SessionsPaths).typeId() != QMetaType::QVariantList) {
        defaults.setValue(SessionsPaths, paths);
        defaults.synchronize();
    }
    QStringList list;
    for (const QVariant& p : paths)
        list << p.toString();
    setSessionsPaths(list);
}

void QLNVantrelStartupWindowController::setSessionsPaths(const QStringList& paths)
{
    m_sessionsPaths = paths;
    reloadTable();
}

void QLNVantrelStartupWindowController::reloadTable()
{
    m_table->setRowCount(int(m_sessionsPaths.size()));
    for (int row = 0; row < m_sessionsPaths.size(); ++row) {
        auto* item = new QTableWidgetItem(m_sessionsPaths[row]);
        item->setToolTip(m_sessionsPaths[row]);
        m_table->setItem(row, 0, item);
    }
}

void QLNVantrelStartupWindowController::windowDidBecomeKey()
{
    checkSessionPathValidity();
}

void QLNVantrelStartupWindowController::openSessionAtIndex(qsizetype index, Qt::KeyboardModifiers modifiers)
{
    if (index < 0 || index >= m_sessionsPaths.size())
        return;
    const QString path = m_sessionsPaths[index];
    m_window->close();
    QLNStartupSessions::shared().openSessionWithURL(QUrl::fromLocalFile(path),
                                                    {{FakeLive, bool(modifiers & Qt::AltModifier)}});
}

bool QLNVantrelStartupWindowController::handleKeyDown(QKeyEvent* event)
{
    const int code = platformKeyCode(event);
    if (code != kReturnKeyCode && code != kKeypadEnterKeyCode)
        return false;
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    openSessionAtIndex(selected.isEmpty() ? -1 : selected.first().row(), event->modifiers());
    return true;
}

bool QLNVantrelStartupWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == m_table || watched == m_window))
        return handleKeyDown(static_cast<QKeyEvent*>(event));
    if (event->type() == QEvent::MouseButtonDblClick && watched == m_table->viewport())
        m_lastClickModifiers = static_cast<QMouseEvent*>(event)->modifiers();
    return QObject::eventFilter(watched, event);
}

void QLNVantrelStartupWindowController::createNewLiveSessionAction(QObject*)
{
    m_window->close();
    QLNStartupSessions::shared().startNewLiveSession();
}

void QLNVantrelStartupWindowController::openArchivedSession(QObject*)
{
    m_window->close();
    QLNStartupSessions::shared().openArchivedSession();
}

void QLNVantrelStartupWindowController::showKnowledgeBaseAction(QObject*) {}

void QLNVantrelStartupWindowController::performClose(QObject*)
{
    m_window->close();
}

void QLNVantrelStartupWindowController::showInFinder(QObject*)
{
    QStringList uris;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        if (index.row() < m_sessionsPaths.size())
            uris << QUrl::fromLocalFile(m_sessionsPaths[index.row()]).toString();
    if (uris.isEmpty())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // Nobody waits for the file manager.
    m_fileManagerBus.value_or(QDBusConnection::sessionBus()).call(call, QDBus::NoBlock);
}

void QLNVantrelStartupWindowController::doubleClick(QObject*)
{
    const int row = m_table->currentRow();
    openSessionAtIndex(row, m_lastClickModifiers | QGuiApplication::keyboardModifiers());
    m_lastClickModifiers = Qt::NoModifier;
}

} // namespace app
