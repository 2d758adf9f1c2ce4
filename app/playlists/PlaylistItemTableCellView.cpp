#include "app/playlists/PlaylistItemTableCellView.h"

#include <QAbstractItemView>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QStandardItemModel>

#include "app/playlists/PlaylistsLog.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "platform/devices/QLNTimeFormatter.h"
#include "platform/foundation/Resources.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{

namespace
{

QColor rgb(int r, int g, int b)
{
    return QColor(r, g, b);
}

QColor white(double w)
{
    return QColor::fromRgbF(float(w), float(w), float(w));
}

bool isInvalidOrOffline(int32_t validation)
{
    return validation == 1 || validation == 3;
}

// Each accessor below loads its image once and keeps it for the process.
QImage statusImage(const char* name)
{
    const QString path = pathForResource(QStringLiteral("images/%1.png").arg(QString::fromLatin1(name)));
    return path.isEmpty() ? QImage() : QImage(path);
}

const QFont& rowFont()
{
    static const QFont font = [] {
        QFont f;
        f.setPixelSize(12);
        return f;
    }();
    return font;
}

const engines::VantrelPlaylistItem* recordedClip(const engines::PlaylistItem* item)
{
    return item && item->isVantrelPlaylistItem() ? static_cast<const engines::VantrelPlaylistItem*>(item)
                                                 : nullptr;
}

} // namespace

// --- the input pop-up ---

PlaylistItemInputPopUpButton::PlaylistItemInputPopUpButton(QWidget* parent) : QLNPopUpButton(parent)
{
    setObjectName(QStringLiteral("engineInputsPopUpButton"));
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QComboBox::activated, this, &PlaylistItemInputPopUpButton::engineInputPopUpButtonPushed);
    connect(this, &QLNPopUpButton::willPopUp, this,
            &PlaylistItemInputPopUpButton::popUpButtonWillPopUpNotification);
    updateEngineInputPopUpButton();
}

void PlaylistItemInputPopUpButton::setObjectValue(const engines::PlaylistItemRef& item)
{
    disconnect(m_itemConnection);
    m_item = item;
    if (item) {
        m_itemConnection = connect(item.get(), &engines::PlaylistItem::valueChanged, this,
                                   [this](const QString& key, const QVariant&) {
                                       if (key == QLatin1String("input"))
                                           selectCurrentInput();
                                   });
    }
    updateEngineInputPopUpButton();
}

QLNVantrelSession* PlaylistItemInputPopUpButton::session() const
{
    if (m_session)
        return m_session;
    const engines::PlaylistItemRef item = m_item.lock();
    return item ? item->session() : nullptr;
}

void PlaylistItemInputPopUpButton::updateEngineInputPopUpButton()
{
    m_updating = true;
    for (const QMetaObject::Connection& c : m_engineConnections)
        disconnect(c);
    m_engineConnections.clear();
    clear();
    addItem(QStringLiteral("Select a Source..."));
    insertSeparator(count());
    const engines::PlaylistItemRef item = m_item.lock();
    QLNVantrelSession* s = session();
    if (recordedClip(item.get()) && s) {
        const QList<QLNVantrelInputEngine*> engines = s->inputEngines();
        for (qsizetype i = 0; i < engines.size(); ++i) {
            QLNVantrelInputEngine* engine = engines.at(i);
            if (i == 0) {
                addItem(QStringLiteral("Inputs"));
                setItemEnabled(count() - 1, false);
            }
            addItem(engine->displayName(), QVariant::fromValue(static_cast<QObject*>(engine)));
            setItemEnabled(count() - 1, engine->isEnabled());
            // Title and enabled state follow the engine (its signals may come from its own thread).
            QPointer<QLNVantrelInputEngine> guarded(engine);
            m_engineConnections << connect(engine, &QLNVantrelInputEngine::displayNameChanged, this,
                                           [this, guarded] {
                                               const int at = indexOfEngine(guarded);
                                               if (guarded && at >= 0)
                                                   setItemText(at, guarded->displayName());
                                           });
            m_engineConnections << connect(engine, &QLNVantrelInputEngine::enabledChanged, this,
                                           [this, guarded] {
                                               const int at = indexOfEngine(guarded);
                                               if (guarded && at >= 0)
                                                   setItemEnabled(at, guarded->isEnabled());
                                           });
        }
    }
    m_updating = false;
    selectCurrentInput();
}

QLNVantrelInputEngine* PlaylistItemInputPopUpButton::engineAtIndex(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return qobject_cast<QLNVantrelInputEngine*>(itemData(index).value<QObject*>());
}

int PlaylistItemInputPopUpButton::indexOfEngine(const QLNVantrelInputEngine* engine) const
{
    if (!engine)
        return -1;
    for (int i = 0; i < count(); ++i)
        if (engineAtIndex(i) == engine)
            return i;
    return -1;
}

void PlaylistItemInputPopUpButton::selectCurrentInput()
{
    if (m_updating)
        return;
    const engines::PlaylistItemRef item = m_item.lock();
    QLNVantrelInputEngine* input = item ? item->input() : nullptr;
    const int at = input && input->isEnabled() ? indexOfEngine(input) : -1;
    setCurrentIndex(at >= 0 ? at : 0);
}

void PlaylistItemInputPopUpButton::engineInputPopUpButtonPushed(int index)
{
    const engines::PlaylistItemRef item = m_item.lock();
    auto* clip = dynamic_cast<engines::VantrelPlaylistItem*>(item.get());
    if (!clip)
        return;
    QLNVantrelInputEngine* chosen = engineAtIndex(index);
    if (chosen == clip->input())
        return;
    // A playing clip keeps its input: the pop-up shows it again.
    if (clip->isPlaying() || !chosen) {
        selectCurrentInput();
        return;
    }
    clip->setInput(chosen);
}

void PlaylistItemInputPopUpButton::popUpButtonWillPopUpNotification()
{
    // "Select a Source..." only shows what is chosen; it cannot be chosen.
    if (count() > 0)
        setItemEnabled(0, false);
}

// --- the cell ---

PlaylistItemTableCellView::PlaylistItemTableCellView(QObject* parent) : QStyledItemDelegate(parent) {}

PlaylistItemTableCellView::Gradient PlaylistItemTableCellView::gradientWithPlaybackStatus(int32_t playback,
                                                                                          int32_t validation,
                                                                                          bool emphasized,
                                                                                          bool selected)
{
    static const Gradient playing{rgb(39, 130, 90), rgb(42, 136, 95)};
    static const Gradient paused{rgb(209, 123, 64), rgb(220, 129, 66)};
    static const Gradient plain{white(0.12), white(0.14)};
    static const Gradient invalid{rgb(143, 38, 41), rgb(151, 41, 44)};
    static const Gradient selectedEmphasized{rgb(42, 73, 114), rgb(52, 83, 123)};
    static const Gradient selectedPlain{white(0.22), white(0.25)};
    if (selected)
        return emphasized ? selectedEmphasized : selectedPlain;
    if (isInvalidOrOffline(validation))
        return invalid;
    if (playback == 1)
        return playing;
    if (playback == 2)
        return paused;
    return plain;
}

QColor PlaylistItemTableCellView::colorWithPlaybackStatus(int32_t playback, int32_t validation,
                                                          bool emphasized, bool selected)
{
    static const QColor green = rgb(50, 146, 105), orange = rgb(226, 138, 72),
                        red = QColor::fromRgbF(0.71f, 0.f, 0.01f), blue = rgb(42, 73, 114),
                        greyBlue = rgb(114, 148, 162), plain = white(0.19), selectedPlain = white(0.28);
    if (isInvalidOrOffline(validation))
        return red;
    switch (playback) {
    case 1:
        return green;
    case 2:
    case 3:
        return orange;
    case 4:
        return greyBlue;
    default:
        break;
    }
    if (!selected)
        return plain;
    return emphasized ? blue : selectedPlain;
}

QColor PlaylistItemTableCellView::textColorWithPlaybackStatus(int32_t playback, int32_t validation)
{
    if (isInvalidOrOffline(validation))
        return rgb(252, 161, 158);
    switch (playback) {
    case 2:
    case 3:
        return rgb(226, 138, 72);
    case 4:
        return QColor::fromRgbF(114 / 255.f, 148 / 255.f, 162 / 255.f);
    case 1:
        return rgb(50, 146, 105);
    default:
        return QColor(Qt::white);
    }
}

QImage PlaylistItemTableCellView::badgeImageWithPlaybackStatus(int32_t playback, int32_t validation,
                                                               bool locked)
{
    if (isInvalidOrOffline(validation))
        return statusOfflineSmallImage();
    if (validation != 2)
        return QImage();
    switch (playback) {
    case 2:
    case 3:
        return statusPausedSmallImage();
    case 4:
        return statusHoldLastFrameSmallImage();
    case 1:
        return statusPlayingSmallImage();
    default:
        return locked ? statusLockedSmallImage() : QImage();
    }
}

const QImage& PlaylistItemTableCellView::statusPlayingImage()
{
    static const QImage image = statusImage("StatusPlaying");
    return image;
}

const QImage& PlaylistItemTableCellView::statusPlayingSmallImage()
{
    static const QImage image = statusImage("StatusPlayingSmall");
    return image;
}

const QImage& PlaylistItemTableCellView::statusPausedImage()
{
    static const QImage image = statusImage("StatusPaused");
    return image;
}

const QImage& PlaylistItemTableCellView::statusPausedSmallImage()
{
    static const QImage image = statusImage("StatusPausedSmall");
    return image;
}

const QImage& PlaylistItemTableCellView::statusHoldLastFrameImage()
{
    static const QImage image = statusImage("StatusHoldLastFrame");
    return image;
}

const QImage& PlaylistItemTableCellView::statusHoldLastFrameSmallImage()
{
    static const QImage image = statusImage("StatusHoldLastFrameSmall");
    return image;
}

const QImage& PlaylistItemTableCellView::statusOfflineImage()
{
    static const QImage image = statusImage("StatusOffline");
    return image;
}

const QImage& PlaylistItemTableCellView::statusOfflineSmallImage()
{
    static const QImage image = statusImage("StatusOfflineSmall");
    return image;
}

const QImage& PlaylistItemTableCellView::statusInvalidImage()
{
    static const QImage image = statusImage("StatusInvalid");
    return image;
}

const QImage& PlaylistItemTableCellView::statusInvalidSmallImage()
{
    static const QImage image = statusImage("StatusInvalidSmall");
    return image;
}

const QImage& PlaylistItemTableCellView::statusLockedImage()
{
    static const QImage image = statusImage("StatusLocked");
    return image;
}

const QImage& PlaylistItemTableCellView::statusLockedSmallImage()
{
    static const QImage image = statusImage("StatusLockedSmall");
    return image;
}

void PlaylistItemTableCellView::drawItem(QPainter& painter, const QRectF& rect,
                                         const engines::PlaylistItem* item, bool selected, bool emphasized)
{
    if (!item)
        return;
    const bool known = item->type() >= 1 && item->type() <= 4;
    const int32_t playback = known ? item->playbackStatus() : 0;
    const int32_t validation = known ? item->validationStatus() : 0;
    if (!known) {
        static QSet<QString> logged;
        if (!logged.contains(item->uniqueID())) {
            logged.insert(item->uniqueID());
            playlists::log(QStringLiteral("Playlist: item \"%1\" of unknown type %2 not shown")
                               .arg(item->name())
                               .arg(item->type()),
                           1);
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = rect.adjusted(2.5, 1.5, -2.5, -1.5);
    QPainterPath path;
    path.addRoundedRect(box, 4, 4);
    // The fill shows only selection and validity; the border shows the playback state.
    const Gradient g = gradientWithPlaybackStatus(0, validation, emphasized, selected);
    QLinearGradient fill(box.bottomLeft(), box.topLeft());
    fill.setColorAt(0, g.from);
    fill.setColorAt(1, g.to);
    painter.fillPath(path, fill);
    painter.setPen(QPen(colorWithPlaybackStatus(playback, validation, emphasized, selected), 1));
    painter.drawPath(path);
    if (known) {
        const QImage badge = badgeImageWithPlaybackStatus(playback, validation, item->locked());
        const double badgeX = box.left() + 6;
        if (!badge.isNull())
            painter.drawImage(QPointF(badgeX, box.center().y() - badge.height() / 2.0), badge);
        QRectF text = box.adjusted(22, 0, -8, 0);
        if (recordedClip(item))
            text.setRight(box.right() - kInputPopUpWidth - 6);
        painter.setPen(textColorWithPlaybackStatus(playback, validation));
        painter.setFont(rowFont());
        static const QFontMetrics metrics(rowFont());
        QLNVantrelSession* s = item->session();
        const QString duration =
            s ? s->timeFormatterHHMMSSFFWithoutOffset().stringForSeconds(item->playbackDuration())
              : QLNTimeFormatter::sharedTimeFormatter().stringForSeconds(item->playbackDuration());
        // The duration on the right, the name before it (elided only when it is too long).
        const int durationWidth = metrics.horizontalAdvance(duration);
        const double baseline = text.center().y() + (metrics.ascent() - metrics.descent()) / 2.0;
        painter.drawText(QPointF(text.right() - durationWidth, baseline), duration);
        const int nameWidth = int(text.width()) - durationWidth - 10;
        const QString name = metrics.horizontalAdvance(item->name()) <= nameWidth
                                 ? item->name()
                                 : metrics.elidedText(item->name(), Qt::ElideRight, nameWidth);
        painter.drawText(QPointF(text.left(), baseline), name);
    }
    painter.restore();
}

void PlaylistItemTableCellView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    const auto item = index.data(ItemRole).value<engines::PlaylistItemRef>();
    const bool selected = option.state & QStyle::State_Selected;
    // Emphasised: the selection belongs to the table that has the keyboard focus.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const bool emphasized = view ? view->hasFocus() : bool(option.state & QStyle::State_Active);
    drawItem(*painter, QRectF(option.rect), item.get(), selected, emphasized);
}

QSize PlaylistItemTableCellView::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
}

QWidget* PlaylistItemTableCellView::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                 const QModelIndex& index) const
{
    const auto item = index.data(ItemRole).value<engines::PlaylistItemRef>();
    if (!recordedClip(item.get()))
        return nullptr;
    return new PlaylistItemInputPopUpButton(parent);
}

void PlaylistItemTableCellView::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* popUp = qobject_cast<PlaylistItemInputPopUpButton*>(editor);
    const auto item = index.data(ItemRole).value<engines::PlaylistItemRef>();
    if (popUp && popUp->objectValue() != item)
        popUp->setObjectValue(item);
}

void PlaylistItemTableCellView::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                     const QModelIndex&) const
{
    const QRect r = option.rect;
    editor->setGeometry(r.right() - kInputPopUpWidth - 4, r.top() + 3, kInputPopUpWidth, r.height() - 6);
}

} // namespace app
