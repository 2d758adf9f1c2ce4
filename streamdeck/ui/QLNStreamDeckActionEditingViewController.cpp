/*
 * Edits one key action in a popup. Typed text, dropped images and picked files go straight into
 * the shared action, while each image well also keeps the path of the file its picture came from.
 * Apply turns those paths into image names, copies the files into the images folder and passes the
 * action to the delegate; Cancel passes null instead. editAction has to come first, since without
 * an action the edits and picks are ignored.
 */
#include "streamdeck/ui/QLNStreamDeckActionEditingViewController.h"

#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "streamdeck/QLNStreamDeckController.h"

namespace
{
// One chooser serves all editors. It starts as an empty function, which means the file dialog is
// used.
QLNStreamDeckActionEditingViewController::ImageChooser& imageChooser()
{
    static QLNStreamDeckActionEditingViewController::ImageChooser chooser;
    return chooser;
}

// With png and jpg supported, the result is "Images (*.png *.jpg)".
QString imageNameFilter()
{
    QStringList patterns;
    for (const QByteArray& f : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(f);
    return QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
}
} // namespace

QLNStreamDeckActionImageView::QLNStreamDeckActionImageView(QWidget* parent) : QLabel(parent)
{
    setAcceptDrops(true);
    setFixedSize(72, 72);
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::Box);
    setStyleSheet(QStringLiteral("background: black;"));
}

// Leaves 2 pixels on each side for the frame: a 100 by 50 image is scaled to 68 by 34. A null
// image clears the well. Nothing is emitted and the remembered path stays, so callers set that
// themselves.
void QLNStreamDeckActionImageView::setImage(const QImage& image)
{
    setPixmap(image.isNull() ? QPixmap()
                             : QPixmap::fromImage(image).scaled(size() - QSize(4, 4), Qt::KeepAspectRatio,
                                                                Qt::SmoothTransformation));
}

void QLNStreamDeckActionImageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit activated();
    QLabel::mouseDoubleClickEvent(event);
}

void QLNStreamDeckActionImageView::dragEnterEvent(QDragEnterEvent* event)
{
    // Takes URLs of every kind here; whether one leads to a readable image is found out only at
    // the drop.
    if (event->mimeData()->hasImage() || event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void QLNStreamDeckActionImageView::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    QString path;
    // The first local file wins; remote URLs and further files are passed over.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) {
            path = url.toLocalFile();
            break;
        }
    // Image data in the drop comes before the file, which is read only when there is no usable
    // data.
    QImage image = data->hasImage() ? qvariant_cast<QImage>(data->imageData()) : QImage();
    if (image.isNull() && !path.isEmpty())
        image = QImage(path);
    if (image.isNull()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Empty when bare image data was dropped. This also clears the path of an earlier file, so
    // Apply does not give that file's name to the new picture.
    m_userImagePath = path;
    setImage(image);
    emit imageDropped(image);
}

QLNStreamDeckActionEditingViewController::QLNStreamDeckActionEditingViewController(QWidget* parent)
    : QWidget(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("actionEditor"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_displayName = new QLineEdit(this);
    m_displayName->setObjectName(QStringLiteral("displayName"));
    m_selectorName = new QLineEdit(this);
    m_selectorName->setObjectName(QStringLiteral("selectorName"));
    m_parameter = new QLineEdit(this);
    m_parameter->setObjectName(QStringLiteral("parameter"));
    form->addRow(QStringLiteral("Name:"), m_displayName);
    form->addRow(QStringLiteral("Action:"), m_selectorName);
    form->addRow(QStringLiteral("Parameter:"), m_parameter);
    layout->addLayout(form);

    auto* wells = new QHBoxLayout;
    m_enabledImageView = new QLNStreamDeckActionImageView(this);
    m_enabledImageView->setObjectName(QStringLiteral("enabledImageView"));
    m_activeImageView = new QLNStreamDeckActionImageView(this);
    m_activeImageView->setObjectName(QStringLiteral("activeImageView"));
    // The flag is the one difference between the two columns: the button, the double click and the
    // drop of a well pass it on to choose the enabled or the active image.
    for (auto [well, title, active] : {std::tuple{m_enabledImageView, "Image", false},
                                       std::tuple{m_activeImageView, "Active Image", true}}) {
        auto* column = new QVBoxLayout;
        column->addWidget(well, 0, Qt::AlignHCenter);
        auto* choose = new QPushButton(QString::fromLatin1(title) + QStringLiteral("\u2026"), this);
        choose->setObjectName(active ? QStringLiteral("selectActiveImage")
                                     : QStringLiteral("selectEnabledImage"));
        column->addWidget(choose);
        wells->addLayout(column);
        connect(choose, &QPushButton::clicked, this, [this, active] { selectImage(active); });
        connect(well, &QLNStreamDeckActionImageView::activated, this,
                [this, active] { selectImage(active); });
        // The well has already shown the picture and stored its path; only the action is left to
        // update.
        connect(well, &QLNStreamDeckActionImageView::imageDropped, this, [this, active](const QImage& image) {
            if (!m_editedAction)
                return;
            (active ? m_editedAction->customActiveImage : m_editedAction->customEnabledImage) = image;
        });
    }
    layout->addLayout(wells);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    m_applyButton = new QPushButton(QStringLiteral("Apply"), this);
    m_applyButton->setObjectName(QStringLiteral("apply"));
    m_applyButton->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(m_applyButton);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this,
            &QLNStreamDeckActionEditingViewController::cancelButtonPushed);
    connect(m_applyButton, &QPushButton::clicked, this,
            &QLNStreamDeckActionEditingViewController::applyButtonPushed);

    // textEdited fires for the user's typing but not for setText, so filling the fields in
    // loadFields does not write back into the action.
    connect(m_displayName, &QLineEdit::textEdited, this, [this](const QString& s) {
        if (m_editedAction)
            m_editedAction->displayName = s;
    });
    connect(m_selectorName, &QLineEdit::textEdited, this, [this](const QString& s) {
        if (m_editedAction)
            m_editedAction->selectorName = s;
    });
    connect(m_parameter, &QLineEdit::textEdited, this, [this](const QString& s) {
        if (m_editedAction)
            m_editedAction->parameter = s;
    });
}

// Keeps a share of the action, not a copy, so edits show at once to whoever else holds it. Null
// empties the editor.
void QLNStreamDeckActionEditingViewController::editAction(const ActionPtr& action)
{
    m_editedAction = action;
    // A file picked for the action edited before is not this action's: Apply would rename its images.
    m_enabledImageView->setUserImagePath(QString());
    m_activeImageView->setUserImagePath(QString());
    loadFields();
}

// The wells show the action's own rendering for device type 1, first in the enabled and then in
// the active state.
void QLNStreamDeckActionEditingViewController::loadFields()
{
    const ActionPtr a = m_editedAction;
    m_displayName->setText(a ? a->displayName : QString());
    m_selectorName->setText(a ? a->selectorName : QString());
    m_parameter->setText(a ? a->parameter : QString());
    m_enabledImageView->setImage(a ? a->imageWithEnabled(true, false, 1) : QImage());
    m_activeImageView->setImage(a ? a->imageWithEnabled(true, true, 1) : QImage());
}

void QLNStreamDeckActionEditingViewController::showRelativeToView(QWidget* anchor)
{
    adjustSize();
    if (anchor) {
        const QPoint topLeft = anchor->mapToGlobal(QPoint(0, 0));
        // Right edge at the anchor's left, centred on its height. For an anchor at (500, 300) that
        // is 200 high and an editor of 240 by 180, this gives (260, 310).
        QPoint at(topLeft.x() - width(), topLeft.y() + anchor->height() / 2 - height() / 2);
        if (const QScreen* screen = anchor->screen()) {
            const QRect area = screen->availableGeometry();
            // The upper bound is raised to at least the lower one, because std::clamp needs its
            // bounds in order and an editor larger than the screen would reverse them. Such an
            // editor starts at the screen's left or top edge.
            at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
            at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
        }
        move(at);
    }
    show();
    m_displayName->setFocus();
}

void QLNStreamDeckActionEditingViewController::setImageChooser(ImageChooser chooser)
{
    imageChooser() = std::move(chooser);
}

// Returns an empty URL on cancel. With a chooser set, no dialog opens and the popup is left as it
// is.
QUrl QLNStreamDeckActionEditingViewController::openFinderAndSelectImageURL()
{
    if (imageChooser())
        return imageChooser()(this);
    // The dialog takes the focus from the popup, which closes; it comes back with the choice.
    QPointer<QLNStreamDeckActionEditingViewController> self(this);
    // Read before the dialog opens, so the popup can return to the same place.
    const QPoint at = pos();
    const QUrl url = QFileDialog::getOpenFileUrl(parentWidget(), QStringLiteral("Choose an Image"), QUrl(),
                                                 imageNameFilter());
    // The dialog runs its own event loop, in which the editor may be destroyed; the guarded
    // pointer is then null and no member is touched.
    if (self && !isVisible()) {
        move(at);
        show();
    }
    return url;
}

// Common path for both buttons and both double clicks. It updates the action, the well's path and
// the well's picture together, so that Apply later finds the file belonging to what is shown.
void QLNStreamDeckActionEditingViewController::selectImage(bool active)
{
    if (!m_editedAction)
        return;
    const QUrl url = openFinderAndSelectImageURL();
    // Cancelled, or not a file on this machine: action and well stay as they were.
    if (url.isEmpty() || !url.isLocalFile())
        return;
    const QString path = url.toLocalFile();
    const QImage image(path);
    (active ? m_editedAction->customActiveImage : m_editedAction->customEnabledImage) = image;
    QLNStreamDeckActionImageView* well = active ? m_activeImageView : m_enabledImageView;
    well->setUserImagePath(path);
    well->setImage(image);
}

void QLNStreamDeckActionEditingViewController::selectEnabledImageButtonPushed()
{
    selectImage(false);
}

void QLNStreamDeckActionEditingViewController::selectActiveImageButtonPushed()
{
    selectImage(true);
}

// Only a well with a picked or dropped file changes its name: "/pics/red.png" becomes "red.png".
// An empty path keeps the name the action already has.
void QLNStreamDeckActionEditingViewController::setActionUserImagesNames()
{
    if (!m_editedAction)
        return;
    if (!m_enabledImageView->userImagePath().isEmpty())
        m_editedAction->enabledImageName = QFileInfo(m_enabledImageView->userImagePath()).fileName();
    if (!m_activeImageView->userImagePath().isEmpty())
        m_editedAction->activeImageName = QFileInfo(m_activeImageView->userImagePath()).fileName();
}

void QLNStreamDeckActionEditingViewController::copyUsersImages()
{
    if (!m_editedAction)
        return;
    const QString folder = QLNStreamDeckController::pathToStreamDeckImagesFolder();
    if (folder.isEmpty())
        return;
    // The names are read from the action, so setActionUserImagesNames has to run before this.
    for (auto [name, well] : {std::pair{m_editedAction->enabledImageName, m_enabledImageView},
                              std::pair{m_editedAction->activeImageName, m_activeImageView}}) {
        const QString file = QFileInfo(name).fileName();
        // Without a picked file there is no source to copy, and the action goes on using its
        // existing name.
        if (file.isEmpty() || well->userImagePath().isEmpty())
            continue;
        // Both wells may hold the same file; once the first pass has copied it, the second finds
        // it there and skips it.
        const QString target = folder + QLatin1Char('/') + file;
        // A file of that name already there is kept; a failed copy leaves the name only.
        if (!QFileInfo::exists(target))
            QFile::copy(well->userImagePath(), target);
    }
}

void QLNStreamDeckActionEditingViewController::applyButtonPushed()
{
    // Ends text editing first, so the fields' last edits are in the action.
    setFocus();
    // Reads the fields once more, which also covers text set by code, for which textEdited does
    // not fire.
    if (m_editedAction) {
        m_editedAction->displayName = m_displayName->text();
        m_editedAction->selectorName = m_selectorName->text();
        m_editedAction->parameter = m_parameter->text();
    }
    // Names first, then files: the copy takes its target names from the action.
    setActionUserImagesNames();
    copyUsersImages();
    if (m_delegate)
        m_delegate->applyActionChangesForAction(m_editedAction);
}

// Null is how the delegate tells Cancel from Apply.
void QLNStreamDeckActionEditingViewController::cancelButtonPushed()
{
    if (m_delegate)
        m_delegate->applyActionChangesForAction(nullptr);
}
