#pragma once
// A token field: chips (tokens) and plain text pieces with a text editor at their end, wrapped
// into as many lines as the field's width needs (its height follows its width).
// Typing a tokenizing character or pressing Return turns the typed text into pieces through the
// delegate; chips drag as plain text (the delegate's pasteboard form) to other token fields; a
// chip with a menu offers it on a click. The field's value is a list of represented objects
// whose meaning only the delegate knows. Main thread only.
#include <QFrame>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>

class QLNTokenFlowLayout;
class QLineEdit;
class QMimeData;
class QToolButton;

class QLNTokenFieldDelegate
{
public:
    enum Style { PlainTextStyle = 1, RoundedStyle = 2 };
    struct MenuItem {
        QString title;
        QString value;
    };
    virtual ~QLNTokenFieldDelegate() = default;
    virtual QVariant representedObjectForEditingString(const QString& string) const = 0;
    virtual QString displayStringForRepresentedObject(const QVariant& object) const = 0;
    virtual Style styleForRepresentedObject(const QVariant& object) const = 0;
    virtual QString pasteboardStringForRepresentedObjects(const QVariantList& objects) const = 0;
    virtual QVariantList representedObjectsForPasteboardString(const QString& text) const = 0;
    virtual QList<MenuItem> menuForRepresentedObject(const QVariant& object) const = 0;
    // The object after its menu item was chosen.
    virtual QVariant representedObjectChoosingMenuItem(const QVariant& object,
                                                       const QString& value) const = 0;
};

class QLNTokenField : public QFrame
{
    Q_OBJECT
public:
    explicit QLNTokenField(QWidget* parent = nullptr);

    void setDelegate(const QLNTokenFieldDelegate* delegate) { m_delegate = delegate; }
    const QLNTokenFieldDelegate* delegate() const { return m_delegate; }
    void setTokenizingCharacters(const QString& characters) { m_tokenizing = characters; }
    QString tokenizingCharacters() const { return m_tokenizing; }
    // A palette: chips drag out, nothing is typed or dropped in.
    void setEditable(bool editable);
    bool isEditable() const { return m_editable; }

    QVariantList objectValue() const { return m_objects; }
    void setObjectValue(const QVariantList& objects);
    // Pieces split at the tokenizing characters, each through the delegate.
    void setStringValue(const QString& text);

    // The chip or piece widgets, in order (for the layout and tests).
    QList<QToolButton*> chips() const { return m_chips; }
    QLineEdit* editor() const { return m_editor; }
    // The width the field asks for before it wraps (its layout's preferred width).
    static constexpr int kPreferredWidth = 360;

    // Plain text of the pieces from..from+count on the clipboard; true when something was copied.
    bool copyToClipboard(int from, int count);
    // Appends what a drop or paste carries (plain text); false when it carries nothing usable.
    bool insertMimeData(const QMimeData* data);
    // Turns the editor's text into pieces.
    void tokenizeEditor();

signals:
    void objectValueChanged();
    // Return pressed in the field.
    void action();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    QVariantList splitPieces(const QString& text) const;
    void showMenu(int index);

    const QLNTokenFieldDelegate* m_delegate = nullptr;
    QString m_tokenizing = QStringLiteral(",");
    bool m_editable = true;
    QVariantList m_objects;
    QList<QToolButton*> m_chips;
    QLNTokenFlowLayout* m_layout = nullptr;
    QLineEdit* m_editor = nullptr;
    QPoint m_pressPos;
    int m_pressedChip = -1;
};
