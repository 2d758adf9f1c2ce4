#pragma once
// The playlist table's row: a rounded box whose fill shows the selection and the item's validity
// and whose border shows its playback state, a status badge, the name in the state's text colour
// and the duration in the session's timecode; for a recorded clip, a pop-up of the session's
// inputs that chooses the input the clip plays from. The table paints every row through this
// delegate; the pop-up is the row's persistent editor. Main thread only.
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QStyledItemDelegate>
#include <cstdint>

#include "app/playlists/QLNPopUpButton.h"
#include "engines/playlists/PlaylistItemRef.h"

class QLNVantrelInputEngine;
class QLNVantrelSession;

namespace app
{

// The input chooser of a recorded-clip row: "Select a Source...", a separator, then a disabled
// "Inputs" header and one entry per input engine of the session, enabled as the engine is.
class PlaylistItemInputPopUpButton : public QLNPopUpButton
{
    Q_OBJECT

public:
    explicit PlaylistItemInputPopUpButton(QWidget* parent = nullptr);

    // Moves the observation of "input" from the old item to the new one and rebuilds the list.
    void setObjectValue(const engines::PlaylistItemRef& item);
    engines::PlaylistItemRef objectValue() const { return m_item.lock(); }
    // The session whose inputs are listed (the item's own when none is set).
    void setSession(QLNVantrelSession* session) { m_session = session; }

    void updateEngineInputPopUpButton();
    // The operator chose entry index.
    void engineInputPopUpButtonPushed(int index);
    QLNVantrelInputEngine* engineAtIndex(int index) const;
    int indexOfEngine(const QLNVantrelInputEngine* engine) const;

private:
    QLNVantrelSession* session() const;
    // Selects the entry of the clip's input when it is enabled, else the first entry; entries are
    // matched by engine, never by title (two inputs may share a name).
    void selectCurrentInput();
    void popUpButtonWillPopUpNotification();

    std::weak_ptr<engines::PlaylistItem> m_item;
    QPointer<QLNVantrelSession> m_session;
    QMetaObject::Connection m_itemConnection;
    QList<QMetaObject::Connection> m_engineConnections;
    bool m_updating = false;
};

class PlaylistItemTableCellView : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // The model answers the row's item (engines::PlaylistItemRef) under this role.
    static constexpr int ItemRole = Qt::UserRole + 1;
    static constexpr int kRowHeight = 26;
    // Width the input pop-up takes at the right of a recorded-clip row.
    static constexpr int kInputPopUpWidth = 150;

    explicit PlaylistItemTableCellView(QObject* parent = nullptr);

    // Fill gradient: the colour at location 0 (the bottom) and at location 1 (the top).
    struct Gradient {
        QColor from, to;
    };
    static Gradient gradientWithPlaybackStatus(int32_t playbackStatus, int32_t validationStatus,
                                               bool emphasized, bool selected);
    static QColor colorWithPlaybackStatus(int32_t playbackStatus, int32_t validationStatus, bool emphasized,
                                          bool selected);
    static QColor textColorWithPlaybackStatus(int32_t playbackStatus, int32_t validationStatus);
    // The small badge (levelOfDetails is 0); a null image for none.
    static QImage badgeImageWithPlaybackStatus(int32_t playbackStatus, int32_t validationStatus, bool locked);
    static int levelOfDetails() { return 0; }

    static const QImage& statusPlayingImage();
    static const QImage& statusPlayingSmallImage();
    static const QImage& statusPausedImage();
    static const QImage& statusPausedSmallImage();
    static const QImage& statusHoldLastFrameImage();
    static const QImage& statusHoldLastFrameSmallImage();
    static const QImage& statusOfflineImage();
    static const QImage& statusOfflineSmallImage();
    static const QImage& statusInvalidImage();
    static const QImage& statusInvalidSmallImage();
    static const QImage& statusLockedImage();
    static const QImage& statusLockedSmallImage();

    // Draws one row of item into rect: the box, its badge, name and duration. An item of a kind
    // the table does not know is drawn as an empty plain box (and logged once).
    static void drawItem(QPainter& painter, const QRectF& rect, const engines::PlaylistItem* item,
                         bool selected, bool emphasized);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
};

} // namespace app
