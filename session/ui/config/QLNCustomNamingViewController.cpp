/*
 * Builds a name pattern out of token fields: palettes that cannot be edited offer the tokens, and
 * an editable result field holds the pattern. One delegate, shared by the fields, passes their
 * questions about text, style, pasteboard and menus to the token controller's rules. The
 * constructor makes and wires the fields, and viewDidLoad then fills the palettes once, by the
 * naming kind chosen before it. The pattern goes in and out as a list of represented objects, and
 * an action of the result field is passed on to the owner's delegate.
 */
#include "session/ui/config/QLNCustomNamingViewController.h"

#include <QLabel>
#include <QVBoxLayout>

#include "session/config/QLNTokenController.h"

namespace
{

// The token controller's rules as the token field asks for them.
class NamingCellDelegate : public QLNTokenFieldDelegate
{
public:
    QVariant representedObjectForEditingString(const QString& string) const override
    {
        return m_rules.representedObjectForEditingString(string);
    }
    QString displayStringForRepresentedObject(const QVariant& object) const override
    {
        return m_rules.displayStringForRepresentedObject(object);
    }
    Style styleForRepresentedObject(const QVariant& object) const override
    {
        // The rounded style is the only one carried over; whatever else the rules return is shown
        // as plain text.
        return m_rules.styleForRepresentedObject(object) == QLNTokenController::RoundedTokenStyle
                   ? RoundedStyle
                   : PlainTextStyle;
    }
    QString pasteboardStringForRepresentedObjects(const QVariantList& objects) const override
    {
        return m_rules.pasteboardStringForRepresentedObjects(objects);
    }
    QVariantList representedObjectsForPasteboardString(const QString& text) const override
    {
        return m_rules.representedObjectsForPasteboardString(text);
    }
    QList<MenuItem> menuForRepresentedObject(const QVariant& object) const override
    {
        QList<MenuItem> out;
        for (const QLNToken::MenuChoice& choice : m_rules.menuForRepresentedObject(object))
            out.append({choice.title, choice.format});
        return out;
    }
    QVariant representedObjectChoosingMenuItem(const QVariant& object, const QString& value) const override
    {
        // Only tokens have a menu choice to apply, so other objects, such as plain text, come back
        // unchanged. For a token the choice is made on a copy, and the field has to take the
        // returned object in place of the old one.
        if (object.metaType() != QMetaType::fromType<QLNToken>())
            return object;
        QLNToken token = object.value<QLNToken>();
        token.tokenMenuAction(value);
        return QVariant::fromValue(token);
    }

private:
    QLNTokenController m_rules;
};

} // namespace

QLNCustomNamingViewController::QLNCustomNamingViewController(QWidget* parent)
    : QWidget(parent), m_cellDelegate(std::make_unique<NamingCellDelegate>())
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Name format:"), this));
    m_result = new QLNTokenField(this);
    layout->addWidget(m_result);
    layout->addWidget(new QLabel(tr("Drag tokens into the name:"), this));
    // The loop variable is a reference to the array's slot, so the new field is stored in
    // m_palettes itself.
    for (QLNTokenField*& palette : m_palettes) {
        palette = new QLNTokenField(this);
        palette->setEditable(false);
        layout->addWidget(palette);
    }
    const QString tokenizing(QLNTokenController::kTokenizingCharacter);
    for (QLNTokenField* field : m_palettes) {
        field->setDelegate(m_cellDelegate.get());
        field->setTokenizingCharacters(tokenizing);
    }
    m_result->setDelegate(m_cellDelegate.get());
    m_result->setTokenizingCharacters(tokenizing);
    // m_delegate is looked up when the action arrives, so the owner may set, change or clear it
    // after construction.
    connect(m_result, &QLNTokenField::action, this, [this] {
        if (m_delegate)
            m_delegate->resultTokenFieldDidValidated();
    });
}

QLNCustomNamingViewController::~QLNCustomNamingViewController()
{
    // The fields are children and go first; they must not call the delegate while going.
    for (QLNTokenField* field : m_palettes)
        field->setDelegate(nullptr);
    m_result->setDelegate(nullptr);
}

void QLNCustomNamingViewController::viewDidLoad()
{
    // Later calls do nothing, so a naming kind changed after the first call no longer alters the
    // palettes.
    if (m_loaded)
        return;
    m_loaded = true;
    const QList<QStringList> rows = QLNTokenController::paletteRows(m_forSession);
    // A row's tokens are joined by the character the fields split at, which makes them separate
    // tokens again. The loop stops at the shorter of rows and fields: with three rows the fourth
    // palette stays empty and is hidden below.
    for (qsizetype i = 0; i < rows.size() && i < qsizetype(m_palettes.size()); ++i)
        m_palettes.at(size_t(i))->setStringValue(rows.at(i).join(QLNTokenController::kTokenizingCharacter));
    m_palettes.back()->setVisible(rows.size() == qsizetype(m_palettes.size()));
}

QVariantList QLNCustomNamingViewController::selectedTokens() const
{
    return m_result->objectValue();
}

void QLNCustomNamingViewController::setSelectedTokens(const QVariantList& tokens)
{
    m_result->setObjectValue(tokens);
}

const QLNTokenFieldDelegate& QLNCustomNamingViewController::tokenController() const
{
    return *m_cellDelegate;
}
