#pragma once
// The rate editor of the playlist table: a popup with a slider, a rate field and a duration field
// that sets the playback rate of recorded-clip items through the playlist's player. It opens above
// a row's rate button or below the actions button; Return in the rate field, or any close but
// Escape, applies the mean of slider and field. Main thread only.
#include <QFrame>
#include <QList>

#include "engines/playlists/PlaylistItemRef.h"

class QLabel;
class QLineEdit;
class QSlider;

namespace app
{

class PlaylistViewController;

class PlaylistRateEditor : public QFrame
{
    Q_OBJECT

public:
    explicit PlaylistRateEditor(PlaylistViewController* view);
    ~PlaylistRateEditor() override;

    // The toggle of a row (row < 0: the selected recorded-clip items at the first's row); a
    // beep when there is nothing to edit or no row to open on.
    void showPlaylistItemRateEditorRelativeToCellView(int row);
    void showPlaylistItemRateEditorRelativeToCellView(const QList<engines::PlaylistItemRef>& items);
    void showPlaylistItemRateEditorRelativeToActionsButton(const QList<engines::PlaylistItemRef>& items);

    QList<engines::PlaylistItemRef> playbackRateBeingEditedVantrelPlaylistItems() const { return m_items; }
    QSlider* playbackRateEditorSlider() const { return m_slider; }
    QLineEdit* playbackRateEditorRateField() const { return m_rateField; }
    QLabel* playbackRateEditorDurationField() const { return m_durationField; }
    // The slider in hundredths.
    static constexpr int kSliderMaximum = 400;

    void playbackRateEditorSliderAction();
    void playbackRateEditorFieldAction();
    void updatePlaybackRateEditorDurationField();
    // The rate a close applies: the mean of field and slider.
    double editedRate() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void openAt(const QList<engines::PlaylistItemRef>& items, const QPoint& globalAnchor, bool above);
    double fieldRate() const;

    PlaylistViewController* m_view;
    QSlider* m_slider = nullptr;
    QLineEdit* m_rateField = nullptr;
    QLabel* m_durationField = nullptr;
    QList<engines::PlaylistItemRef> m_items;
    bool m_escaped = false;
};

} // namespace app
