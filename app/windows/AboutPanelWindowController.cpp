/*
 * Builds a dialog on first request, fills it with the program's name, version, icon and license
 * notice, and centers it on the primary screen each time it is displayed. displayPanel() gets the
 * dialog through window(), which creates the widgets once and then has windowDidLoad() fill them.
 * A delegate, if set, supplies the bundle information and the notice; it is asked only during that
 * first build, so it must be set before either method is called.
 */
#include "app/windows/AboutPanelWindowController.h"

#include "app/application/QuillonApplication.h"
#include "platform/foundation/Resources.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

AboutPanelWindowController::AboutPanelWindowController() = default;
AboutPanelWindowController::~AboutPanelWindowController() = default;

QWidget* AboutPanelWindowController::window()
{
    // The unique_ptr owns the dialog, and the labels and layout are its children, so the raw label
    // pointers are valid only as long as m_window is.
    if (!m_window) {
        m_window = std::make_unique<QWidget>(nullptr, Qt::Dialog);
        m_window->setObjectName(QStringLiteral("AboutPanel"));
        m_window->setWindowTitle(QStringLiteral("About"));
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(20, 20, 20, 12);
        m_icon = new QLabel(m_window.get());
        m_icon->setAlignment(Qt::AlignCenter);
        m_icon->setMinimumSize(128, 128);
        m_name = new QLabel(m_window.get());
        m_name->setAlignment(Qt::AlignCenter);
        QFont big = m_name->font();
        big.setPointSizeF(big.pointSizeF() * 1.4);
        big.setBold(true);
        m_name->setFont(big);
        m_version = new QLabel(m_window.get());
        m_version->setAlignment(Qt::AlignCenter);
        m_license = new QLabel(m_window.get());
        m_license->setAlignment(Qt::AlignCenter);
        m_license->setWordWrap(true);
        m_copyright = new QLabel(QStringLiteral("Copyright \u00A9 Quillon Media. All rights reserved."),
                                 m_window.get());
        m_copyright->setAlignment(Qt::AlignCenter);
        for (QWidget* w :
             {static_cast<QWidget*>(m_icon), static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_version),
              static_cast<QWidget*>(m_license), static_cast<QWidget*>(m_copyright)})
            layout->addWidget(w);
        // Comes last because it writes to the labels and resizes the window, which must all exist
        // by then.
        windowDidLoad();
    }
    return m_window.get();
}

void AboutPanelWindowController::windowDidLoad()
{
    const QLNBundleInfo bundle = m_delegate ? m_delegate->bundleInfo() : QLNBundleInfo::mainBundle();
    QPixmap icon;
    const QString iconPath = pathForResource(bundle.name + QStringLiteral(".png"));
    // With no icon file the pixmap stays null and the label is left blank at its minimum size.
    if (!iconPath.isEmpty())
        icon.load(iconPath);
    const QString license = m_delegate ? m_delegate->applicationAdditionalLicenseInfo() : QString();
    if (!license.isEmpty()) {
        m_license->setText(QString(license).replace(u'\r', u'\n'));
    } else {
        // No notice: the panel loses the notice's line and the copyright moves up.
        m_license->clear();
        m_license->hide();
        // The height never goes below 0. displayPanel() fits the size again with adjustSize()
        // before showing.
        m_window->resize(m_window->width(), std::max(0, m_window->height() - 32));
    }
    if (!icon.isNull())
        m_icon->setPixmap(icon.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_name->setText(bundle.name);
    m_version->setText(
        QStringLiteral("version %1")
            .arg(bundle.shortVersionString.isEmpty() ? QStringLiteral("0.0.0") : bundle.shortVersionString));
}

void AboutPanelWindowController::displayPanel()
{
    QWidget* w = window();
    // The size must be settled before the move, since centering subtracts half of it: a 300 by 200
    // panel around (960, 540) goes to (810, 440).
    w->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
    }
    w->show();
    // show() alone does nothing for a panel that is already open; these two calls bring it to the
    // front.
    w->raise();
    w->activateWindow();
}
