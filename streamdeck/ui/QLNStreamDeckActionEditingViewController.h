#pragma once
// The action editor, shown as a popup beside the page editor's list: the action's fields edit it
// directly; the two image wells take the key images the user picks (from a file dialog or a drop),
// whose files are copied into the library's images folder on Apply.
#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>

#include "streamdeck/QLNStreamDeckAction.h"
#include "streamdeck/QLNStreamDeckExport.h"

class QLineEdit;
class QPushButton;

// An image well that remembers the file dropped on it or chosen for it.
class QLN_STREAMDECK_EXPORT QLNStreamDeckActionImageView : public QLabel
{
    Q_OBJECT

public:
    explicit QLNStreamDeckActionImageView(QWidget* parent = nullptr);
    QString userImagePath() const { return m_userImagePath; }
    void setUserImagePath(const QString& path) { m_userImagePath = path; }
    void setImage(const QImage& image);

signals:
    // A second click: the well's button action.
    void activated();
    // A file was dropped: its image, and its path (empty without a file URL).
    void imageDropped(const QImage& image);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QString m_userImagePath;
};

class QLN_STREAMDECK_EXPORT QLNStreamDeckActionEditingViewControllerDelegate
{
public:
    virtual ~QLNStreamDeckActionEditingViewControllerDelegate() = default;
    // The edited action on Apply; none on Cancel.
    virtual void applyActionChangesForAction(const std::shared_ptr<QLNStreamDeckAction>& action) = 0;
};

class QLN_STREAMDECK_EXPORT QLNStreamDeckActionEditingViewController : public QWidget
{
    Q_OBJECT

public:
    using ActionPtr = std::shared_ptr<QLNStreamDeckAction>;
    // Asks for an image file; none when cancelled. Tests answer it without a dialog.
    using ImageChooser = std::function<QUrl(QWidget* parent)>;

    explicit QLNStreamDeckActionEditingViewController(QWidget* parent = nullptr);

    ActionPtr editedAction() const { return m_editedAction; }
    void editAction(const ActionPtr& action);
    void setDelegate(QLNStreamDeckActionEditingViewControllerDelegate* d) { m_delegate = d; }
    QLNStreamDeckActionImageView* enabledImageView() const { return m_enabledImageView; }
    QLNStreamDeckActionImageView* activeImageView() const { return m_activeImageView; }
    // Shows the editor to the left of the anchor (the popover's min-X edge).
    void showRelativeToView(QWidget* anchor);

    static void setImageChooser(ImageChooser chooser);
    QUrl openFinderAndSelectImageURL();
    void selectEnabledImageButtonPushed();
    void selectActiveImageButtonPushed();
    void applyButtonPushed();
    void cancelButtonPushed();
    void setActionUserImagesNames();
    void copyUsersImages();

private:
    void selectImage(bool active);
    void loadFields();

    ActionPtr m_editedAction;
    QLNStreamDeckActionEditingViewControllerDelegate* m_delegate = nullptr;
    QLineEdit* m_displayName;
    QLineEdit* m_selectorName;
    QLineEdit* m_parameter;
    QLNStreamDeckActionImageView* m_enabledImageView;
    QLNStreamDeckActionImageView* m_activeImageView;
    QPushButton* m_applyButton;
};
