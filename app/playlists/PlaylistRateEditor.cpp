#include "app/playlists/PlaylistRateEditor.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTableView>

#include "app/playlists/PlaylistTableModel.h"
#include "app/playlists/PlaylistViewController.h"
#include "app/playlists/PlaylistsLog.h"
#include "app/playlists/PlaylistsViewController.h"
#include "engines/playlists/Playlist.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{

PlaylistRateEditor::PlaylistRateEditor(PlaylistViewController* view) : QFrame(view, Qt::Popup), m_view(view)
{
    setObjectName(QStringLiteral("playlistItemRatePopover"));
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(this);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("playbackRateEditorSlider"));
    m_slider->setRange(0, kSliderMaximum);
    m_slider->setMinimumWidth(160);
    m_rateField = new QLineEdit(this);
    m_rateField->setObjectName(QStringLiteral("playbackRateEditorRateField"));
    m_rateField->setMaximumWidth(60);
    m_durationField = new QLabel(this);
    m_durationField->setObjectName(QStringLiteral("playbackRateEditorDurationField"));
    m_durationField->setMinimumWidth(100);
    layout->addWidget(m_slider, 1);
    layout->addWidget(m_rateField);
    layout->addWidget(m_durationField);
    connect(m_slider, &QSlider::valueChanged, this, [this] { playbackRateEditorSliderAction(); });
    connect(m_rateField, &QLineEdit::returnPressed, this, [this] { playbackRateEditorFieldAction(); });
}

PlaylistRateEditor::~PlaylistRateEditor() = default;

double PlaylistRateEditor::fieldRate() const
{
    bool ok = false;
    const double v = m_rateField->text().toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

double PlaylistRateEditor::editedRate() const
{
    return (fieldRate() + m_slider->value() / 100.0) / 2.0;
}

void PlaylistRateEditor::showPlaylistItemRateEditorRelativeToCellView(int row)
{
    if (isVisible()) {
        close();
        return;
    }
    const engines::PlaylistItemRef item = m_view->playlistItemAtIndex(row);
    if (!item || !item->isVantrelPlaylistItem()) {
        PlaylistsViewController::beep();
        return;
    }
    showPlaylistItemRateEditorRelativeToCellView(QList<engines::PlaylistItemRef>{item});
}

void PlaylistRateEditor::showPlaylistItemRateEditorRelativeToCellView(
    const QList<engines::PlaylistItemRef>& items)
{
    if (isVisible()) {
        close();
        return;
    }
    const QList<engines::PlaylistItemRef> edited =
        items.isEmpty() ? m_view->currentlySelectedVantrelPlaylistItems() : items;
    const qsizetype row = edited.isEmpty() ? -1 : m_view->indexOfPlaylistItem(edited.first().get());
    if (edited.isEmpty() || row < 0) {
        PlaylistsViewController::beep();
        return;
    }
    QTableView* table = m_view->tableView();
    table->scrollTo(m_view->tableModel()->index(int(row), 0));
    // The rate button sits at the right of the row: the popup opens above it.
    const QRect cell = table->visualRect(m_view->tableModel()->index(int(row), 0));
    openAt(edited, table->viewport()->mapToGlobal(QPoint(cell.right() - 60, cell.top())), true);
}

void PlaylistRateEditor::showPlaylistItemRateEditorRelativeToActionsButton(
    const QList<engines::PlaylistItemRef>& items)
{
    if (items.isEmpty()) {
        PlaylistsViewController::beep();
        return;
    }
    QWidget* button = m_view->actionsButton();
    openAt(items, button->mapToGlobal(QPoint(0, button->height())), false);
}

void PlaylistRateEditor::openAt(const QList<engines::PlaylistItemRef>& items, const QPoint& anchor,
                                bool above)
{
    m_items = items;
    m_escaped = false;
    adjustSize();
    move(above ? anchor - QPoint(0, sizeHint().height()) : anchor);
    show();
    m_rateField->setFocus(Qt::PopupFocusReason);
    m_rateField->selectAll();
}

void PlaylistRateEditor::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    if (m_view->removeButton())
        m_view->removeButton()->setEnabled(false);
    m_view->actionsButton()->setEnabled(false);
    bool same = !m_items.isEmpty();
    for (const engines::PlaylistItemRef& item : m_items)
        same = same && item->definedRate() == m_items.first()->definedRate();
    const double rate = same ? m_items.first()->definedRate() : 1.0;
    const QSignalBlocker block(m_slider);
    m_slider->setValue(int(std::lround(rate * 100)));
    m_rateField->setText(QString::number(rate, 'g', 4));
    updatePlaybackRateEditorDurationField();
}

void PlaylistRateEditor::playbackRateEditorSliderAction()
{
    m_rateField->setText(QString::number(m_slider->value() / 100.0, 'g', 4));
    updatePlaybackRateEditorDurationField();
}

void PlaylistRateEditor::playbackRateEditorFieldAction()
{
    {
        const QSignalBlocker block(m_slider);
        m_slider->setValue(int(std::lround(std::clamp(fieldRate(), 0.0, kSliderMaximum / 100.0) * 100)));
    }
    updatePlaybackRateEditorDurationField();
    close();
}

void PlaylistRateEditor::updatePlaybackRateEditorDurationField()
{
    bool same = !m_items.isEmpty();
    for (const engines::PlaylistItemRef& item : m_items)
        same = same && item->duration() == m_items.first()->duration();
    const double rate = editedRate();
    // A mean of 0 or below is no speed: nothing to divide by, and a close will not apply it.
    if (same && rate > 0 && m_view->session()) {
        m_durationField->setEnabled(true);
        m_durationField->setText(m_view->session()->timeFormatterHHMMSSFFWithoutOffset().stringForSeconds(
            m_items.first()->duration() / rate));
    } else {
        m_durationField->setEnabled(false);
        m_durationField->setText(QStringLiteral("--:--:--:--"));
    }
}

void PlaylistRateEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        m_escaped = true;
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void PlaylistRateEditor::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    const QList<engines::PlaylistItemRef> items = m_items;
    m_items.clear();
    if (!m_escaped && !items.isEmpty()) {
        const double rate = editedRate();
        if (!(rate > 0)) {
            playlists::log(QStringLiteral("Playlist: Rate %1 not applied: not a speed").arg(rate), 2);
            PlaylistsViewController::beep();
        } else if (engines::PlaylistPlaybackController* player = m_view->playlistPlaybackController()) {
            player->updatePlaybackRateForPlaylistItems(items, rate);
        }
    }
    m_escaped = false;
    m_view->actionsButton()->setEnabled(true);
    if (m_view->removeButton())
        m_view->removeButton()->setEnabled(true);
    m_view->updateControlButtonsStates();
}

} // namespace app

namespace app
{

void PlaylistViewController::installRateEditor()
{
    m_rateEditorPopup = new PlaylistRateEditor(this);
    // Command-R: the selected recorded-clip items.
    setRateEditorHandler([this] { m_rateEditorPopup->showPlaylistItemRateEditorRelativeToCellView({}); });
    connect(m_actionsButton, &QPushButton::clicked, this, [this] { actionsButtonPushed(); });
}

} // namespace app
