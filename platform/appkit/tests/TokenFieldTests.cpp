/*
 * Drives the token field as a user would, by typing, copying, dropping and resizing, with a
 * delegate that turns text into tokens and back. Strings enter through the editor, setStringValue
 * or mime data, and the tests check the resulting objects, chips and clipboard text. In each test
 * the delegate is declared before the widgets that point to it, so it is destroyed after them. The
 * last test lays out a crowded field in two palettes and checks geometry and legibility on the
 * same window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

#include <QVBoxLayout>

#include "platform/appkit/QLNDarkAppearance.h"
#include "platform/appkit/QLNTokenField.h"
#include "platform/testing/Screenshots.h"
#include "platform/testing/TestStrings.h"

namespace
{

// Words starting with "#" are tokens (shown without it); "#n" has a menu of two sizes.
class HashDelegate : public QLNTokenFieldDelegate
{
public:
    QVariant representedObjectForEditingString(const QString& s) const override
    {
        // A token becomes a map holding its text with the "#", other text stays a plain string.
        // The variant's type is what the methods below use to tell them apart, so "#Year" gives
        // {code: "#Year"} and "Take" gives "Take".
        return s.startsWith(u'#') ? QVariant(QVariantMap{{q("code"), s}}) : QVariant(s);
    }
    QString displayStringForRepresentedObject(const QVariant& o) const override
    {
        // mid(1) drops the "#", so the code "#Year" is shown as "Year".
        return o.typeId() == QMetaType::QVariantMap ? o.toMap().value(q("code")).toString().mid(1)
                                                    : o.toString();
    }
    Style styleForRepresentedObject(const QVariant& o) const override
    {
        return o.typeId() == QMetaType::QVariantMap ? RoundedStyle : PlainTextStyle;
    }
    QString pasteboardStringForRepresentedObjects(const QVariantList& objects) const override
    {
        // The stored code is written with its "#", unlike the display string. Without it a copied
        // token would come back from the pasteboard as plain text.
        QStringList out;
        for (const QVariant& o : objects)
            out << (o.typeId() == QMetaType::QVariantMap ? o.toMap().value(q("code")).toString()
                                                         : o.toString());
        return out.join(u'`');
    }
    QVariantList representedObjectsForPasteboardString(const QString& text) const override
    {
        QVariantList out;
        // Empty pieces are skipped, so empty text gives no objects and doubled separators add
        // none.
        for (const QString& piece : text.split(u'`', Qt::SkipEmptyParts))
            out << representedObjectForEditingString(piece);
        return out;
    }
    QList<MenuItem> menuForRepresentedObject(const QVariant& o) const override
    {
        if (displayStringForRepresentedObject(o) == q("n"))
            return {{q("Two"), q("2")}, {q("Four"), q("4")}};
        return {};
    }
    QVariant representedObjectChoosingMenuItem(const QVariant& o, const QString& v) const override
    {
        // The chosen value is appended to the code: "#n" with "2" becomes "#n2", shown as "n2".
        // That text no longer equals "n", so the new object has no menu.
        return QVariantMap{{q("code"), o.toMap().value(q("code")).toString() + v}};
    }
};

TEST(TokenField, TypingTokenizesAtTheTokenizingCharacterAndOnReturn)
{
    HashDelegate d;
    QLNTokenField field;
    field.setDelegate(&d);
    field.setTokenizingCharacters(q("`"));
    int actions = 0;
    QObject::connect(&field, &QLNTokenField::action, [&] { ++actions; });
    // The separator completes "#Year" at once, while "Take" remains in the editor and is not
    // counted as an object yet.
    QTest::keyClicks(field.editor(), q("#Year`Take"));
    EXPECT_EQ(field.objectValue().size(), 1);
    // Return turns the remaining text into the second object and sends the action. The count of
    // one also shows that the separator alone sent none.
    QTest::keyClick(field.editor(), Qt::Key_Return);
    EXPECT_EQ(actions, 1);
    ASSERT_EQ(field.objectValue().size(), 2);
    ASSERT_EQ(field.chips().size(), 2);
    EXPECT_EQ(field.chips()[0]->text(), q("Year"));
    EXPECT_EQ(field.chips()[0]->property("tokenStyle").toInt(), int(QLNTokenFieldDelegate::RoundedStyle));
    EXPECT_EQ(field.chips()[1]->text(), q("Take"));
    EXPECT_EQ(field.chips()[1]->property("tokenStyle").toInt(), int(QLNTokenFieldDelegate::PlainTextStyle));
    EXPECT_TRUE(field.editor()->text().isEmpty());
}

TEST(TokenField, PalettesCopyAndDropAsPlainText)
{
    HashDelegate d;
    QLNTokenField palette, result;
    for (QLNTokenField* f : {&palette, &result}) {
        f->setDelegate(&d);
        f->setTokenizingCharacters(q("`"));
    }
    palette.setEditable(false);
    // The field is filled from code after it was made read-only, so setEditable limits the user's
    // input and not setStringValue.
    palette.setStringValue(q("#Year`-`#Month"));
    ASSERT_EQ(palette.objectValue().size(), 3);
    ASSERT_TRUE(palette.copyToClipboard(0, 3));
    EXPECT_EQ(QApplication::clipboard()->text(), q("#Year`-`#Month"));
    // There are three tokens, so this range reaches past the end and the copy is refused.
    EXPECT_FALSE(palette.copyToClipboard(2, 5));

    QMimeData mime;
    mime.setText(q("#Year"));
    EXPECT_FALSE(palette.insertMimeData(&mime)); // palettes take nothing in
    EXPECT_TRUE(result.insertMimeData(&mime));
    ASSERT_EQ(result.objectValue().size(), 1);
    EXPECT_EQ(result.objectValue()[0].toMap().value(q("code")).toString(), q("#Year"));
    // Mime data without text has nothing to insert, and an editable field refuses it as well.
    QMimeData empty;
    EXPECT_FALSE(result.insertMimeData(&empty));
}

// Fifteen tokens wrap onto lines within the field's width, in the dark palette and Qt's light one;
// the field grows in height, every chip and the editor stay inside it and read well.
TEST(TokenField, ManyTokensWrapWithinTheFieldsWidthAndStayLegible)
{
    QLNDarkAppearance::apply(*qApp);
    for (const auto& [name, palette] :
         {std::pair{"dark", QLNDarkAppearance::palette()}, std::pair{"light", Screenshots::lightPalette()}}) {
        Screenshots::ScopedPalette scoped(palette);
        HashDelegate d;
        // The window is declared after the palette scope and the delegate, so it and its child
        // field are gone before either of them ends.
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* field = new QLNTokenField;
        column->addWidget(field);
        // The stretch takes the spare height, which leaves the field at the height its lines need.
        column->addStretch(1);
        field->setDelegate(&d);
        field->setTokenizingCharacters(q("`"));
        QStringList pieces;
        for (const char* t : {"#Year", "-", "#Month", "-", "#Day", " ", "#Hour", "h", "#Minute", " ",
                              "#Session", " ", "#Counter", "_", "#Input"})
            pieces << q(t);
        field->setStringValue(pieces.join(u'`'));
        ASSERT_EQ(field->chips().size(), 15);
        // The hint is bounded by the preferred width plus the frame on both sides, however many
        // tokens there are.
        EXPECT_LE(field->sizeHint().width(), QLNTokenField::kPreferredWidth + 2 * field->frameWidth());
        EXPECT_LE(field->minimumSizeHint().width(), 120);
        window.resize(300, 200);
        window.move(40, 40);
        const QImage picture = Screenshots::grab(window);
        Screenshots::save(picture, q("TokenField.wraps_%1").arg(QLatin1String(name)));
        // A minimum width that was too large would have let the layout push the window beyond 300.
        EXPECT_EQ(window.width(), 300) << name;
        // Chips on one line share the same y, so the number of distinct values is the number of
        // lines.
        QList<int> lines;
        for (QToolButton* chip : field->chips()) {
            EXPECT_TRUE(field->rect().contains(chip->geometry()))
                << name << " " << chip->text().toStdString();
            if (!lines.contains(chip->y()))
                lines << chip->y();
        }
        EXPECT_GE(lines.size(), 2) << name;
        EXPECT_TRUE(field->rect().contains(field->editor()->geometry())) << name;
        EXPECT_GE(field->editor()->width(), 60) << name;
        const QStringList failures = Screenshots::checkLegibility(window, 4.5, picture);
        EXPECT_TRUE(failures.isEmpty()) << name << ":\n" << failures.join(u'\n').toStdString();
    }
}

} // namespace
