#include "app/startup/FullDiskAccessWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/application/QuillonApplication.h"
#include "core/log/QLNAlertUtilities.h"

namespace app
{

namespace
{

QString bundleName()
{
    if (auto* a = QuillonApplication::sharedApplication())
        return a->applicationBundleName();
    return QCoreApplication::applicationName();
}

QString programPath()
{
    if (auto* a = QuillonApplication::sharedApplication())
        return a->applicationExecutablePath();
    return QCoreApplication::applicationFilePath();
}

QString withName(QString text)
{
    return text.replace(QStringLiteral("$APP_NAME"), bundleName());
}

// The application's icon: its initial on the dark tile.
QPixmap applicationIcon()
{
    QPixmap p(96, 96);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(60, 100, 170));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(4, 4, 88, 88), 18, 18);
    painter.setPen(Qt::white);
    QFont f = painter.font();
    f.setPixelSize(56);
    f.setBold(true);
    painter.setFont(f);
    painter.drawText(QRectF(4, 4, 88, 88), Qt::AlignCenter, bundleName().left(1));
    return p;
}

} // namespace

DraggableApplicationImageView::DraggableApplicationImageView(QWidget* parent) : QLabel(parent)
{
    m_statusProvider = [] { return QuillonApplication::fullDiskAccessStatus(); };
}

QString DraggableApplicationImageView::applicationName()
{
    return bundleName();
}

QMimeData* DraggableApplicationImageView::draggedData()
{
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(programPath())});
    return data;
}

void DraggableApplicationImageView::mousePressEvent(QMouseEvent* event)
{
    m_pressPosition = event->position().toPoint();
    QLabel::mousePressEvent(event);
}

void DraggableApplicationImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - m_pressPosition).manhattanLength() <
            QApplication::startDragDistance()) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    auto* drag = new QDrag(this);
    m_draggingSession = drag;
    drag->setMimeData(draggedData());
    drag->setPixmap(pixmap());
    drag->exec(Qt::CopyAction);
    draggingEnded();
}

void DraggableApplicationImageView::draggingEnded()
{
    QPointer<DraggableApplicationImageView> self(this);
    QTimer::singleShot(m_checkDelayMs, this, [self] {
        if (self)
            self->checkStatus();
    });
}

void DraggableApplicationImageView::checkStatus()
{
    const int status = m_statusProvider ? m_statusProvider() : 1;
    if (status == 1) {
        QLNAlertUtilities::runInformationalAlertPanelWithTitle(
            QStringLiteral("Success !"),
            withName(QStringLiteral("$APP_NAME has now been successfully authorized for full disk access.")),
            {QStringLiteral("OK")});
        if (QWidget* w = window())
            w->close();
        return;
    }
    QLNAlertUtilities::runWarningAlertPanelWithTitle(
        QStringLiteral("Failed !"),
        withName(
            QStringLiteral("$APP_NAME does not yet have full disk access. Maybe you did not enter your admin "
                           "password when we checked?\n\nMake sure to check that $APP_NAME has the option "
                           "enabled in 'System Settings > Privacy & Security > Full Disk Access'.")),
        {QStringLiteral("OK")});
}

FullDiskAccessWindowController::FullDiskAccessWindowController(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FullDiskAccess"));
    setWindowTitle(QStringLiteral("Full Disk Access"));
    auto* layout = new QVBoxLayout(this);
    m_message = new QLabel(withName(QStringLiteral(
        "$APP_NAME records to and reads from any folder you choose. Where the system asks for it, drag "
        "$APP_NAME's icon below into the list of applications allowed full disk access.")));
    m_message->setWordWrap(true);
    m_message->setMinimumWidth(380);
    layout->addWidget(m_message);
    m_icon = new DraggableApplicationImageView;
    m_icon->setPixmap(applicationIcon());
    m_icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_icon);
}

QString FullDiskAccessWindowController::applicationName()
{
    return bundleName();
}

int FullDiskAccessWindowController::runModal()
{
    return exec();
}

void FullDiskAccessWindowController::closeEvent(QCloseEvent* event)
{
    done(1);
    event->accept();
}

} // namespace app
