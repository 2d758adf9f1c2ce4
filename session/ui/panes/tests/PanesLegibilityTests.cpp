/*
 * Renders the two panes offscreen or on screen into pictures and measures colours and sizes in
 * them. The parameterised test runs once per palette: it fills a live session, waits for the first
 * engine cell of each pane, and hands view and cell to checkPane, which takes all its measurements
 * from one picture. A separate test checks that the outputs pane fits a narrow width without
 * cutting off its long button.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "platform/appkit/QLNDarkAppearance.h"
#include "platform/testing/Screenshots.h"
#include "session/panes/tests/PanesTestSupport.h"
#include "session/ui/panes/InputsViewController.h"
#include "session/ui/panes/OutputsViewController.h"
#include "session/ui/panes/PaneCellViews.h"

using namespace panestest;

namespace
{

struct NamedPalette {
    const char* name;
    QPalette palette;
};

// The order matters: the test parameter is an index into this list, so 0 is dark and 1 is light.
QList<NamedPalette> bothPalettes()
{
    return {{"dark", QLNDarkAppearance::palette()}, {"light", Screenshots::lightPalette()}};
}

QString shotName(const char* view, const char* palette)
{
    // For example, "inputs" and "dark" give "Panes.inputs_dark", so the pictures of different runs
    // do not overwrite one another.
    return QStringLiteral("Panes.%1_%2").arg(QLatin1String(view), QLatin1String(palette));
}

// The commonest colour of a rectangle of the picture.
QColor backgroundOf(const QImage& picture, const QRect& rect)
{
    return Screenshots::measureText(picture.copy(rect)).background;
}

template <typename Cell> Cell* firstCell(PaneViewController& pane)
{
    // Gives null while the list is empty, while the row has no cell yet, or when the cell is of
    // another type; the tests poll on that.
    return qobject_cast<Cell*>(pane.outlineView()->indexWidget(pane.outlineView()->model()->index(0, 0)));
}

// What each pane shows is legible, and its parts sit on one background: the name is no field of
// another colour, the list below the rows is the rows' colour, the check box keeps off the edge.
void checkPane(PaneViewController& view, EngineTableCellView* cell, const char* palette, const char* name)
{
    // The picture is taken once and shared by the checks below, so they all judge the same state
    // of the pane.
    const QImage picture = Screenshots::grab(view);
    ASSERT_FALSE(picture.isNull());
    Screenshots::save(picture, shotName(name, palette));
    const QStringList failures = Screenshots::checkLegibility(view, 4.5, picture);
    EXPECT_TRUE(failures.isEmpty()) << palette << ":\n" << failures.join(QLatin1Char('\n')).toStdString();

    // The picture covers the whole view, so the cell's rectangle has to be mapped into the view's
    // coordinates before it is cut out.
    const QRect cellRect(cell->mapTo(&view, QPoint(0, 0)), cell->size());
    const QColor row = backgroundOf(picture, cellRect);
    QLineEdit* field = cell->displayNameField();
    const QColor nameBackground =
        backgroundOf(picture, QRect(field->mapTo(&view, QPoint(0, 0)), field->size()));
    EXPECT_LT(Screenshots::contrastRatio(nameBackground, row), 1.1)
        << palette << ": name on " << nameBackground.name().toStdString() << ", row "
        << row.name().toStdString();

    QWidget* viewport = view.outlineView()->viewport();
    int lastBottom = 0;
    // Index widgets are direct children of the viewport. Deeper widgets, such as a cell's labels,
    // report positions relative to their own parent and would spoil the maximum.
    for (QWidget* c : viewport->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (c->isVisible())
            lastBottom = std::max(lastBottom, c->geometry().bottom());
    // Takes the strip below the last row with a gap of 4 at both ends. With a viewport 200 high
    // and a last bottom of 59, it starts at 63 and is 200 - 59 - 8 = 133 high, ending at 196.
    const QRect empty(viewport->mapTo(&view, QPoint(0, lastBottom + 4)),
                      QSize(viewport->width(), viewport->height() - lastBottom - 8));
    // If the rows nearly filled the viewport, there would be too little empty list to measure, so
    // the check stops here.
    ASSERT_GT(empty.height(), 20);
    const QColor list = backgroundOf(picture, empty);
    EXPECT_LT(Screenshots::contrastRatio(list, row), 1.3)
        << palette << ": list " << list.name().toStdString() << ", rows " << row.name().toStdString();
    // Comparing list and rows with each other would also pass if both had the same wrong colour;
    // this ties the list to the palette's base colour.
    EXPECT_LT(std::abs(Screenshots::relativeLuminance(list) -
                       Screenshots::relativeLuminance(view.palette().color(QPalette::Base))),
              0.1)
        << palette << ": the list is " << list.name().toStdString();

    EXPECT_GE(cell->checkBox()->geometry().left(), 4) << palette;
}

} // namespace

class PanesLegibilityTest : public PanesTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(PanesLegibilityTest, BothPanesAreLegibleOnOneBackground)
{
    QLNDarkAppearance::apply(*qApp);
    const NamedPalette p = bothPalettes().at(GetParam());
    // The palette is in force before the views are constructed and stays until the end of the
    // test.
    Screenshots::ScopedPalette scoped(p.palette);
    QLNVantrelSession& s = liveSession();
    // Declared before the views, so it is destroyed after them; the panes are given a bare pointer
    // to it.
    CountingWindowController wc;
    wc.setSession(&s);
    // Gives the outputs pane an engine row to measure.
    addOutput(s, std::make_shared<GroupOutput>(q("SDI"), q("sdi")));

    InputsViewController inputs;
    inputs.setVantrelWindowController(&wc);
    inputs.setSession(&s);
    inputs.resize(320, 300);
    inputs.move(20, 20);
    inputs.show();
    ASSERT_TRUE(waitFor([&] { return firstCell<InputEngineTableCellView>(inputs) != nullptr; }, 5));
    // The cell can exist before its source text is filled in, and a picture taken then would leave
    // that label out of the legibility check.
    ASSERT_TRUE(waitFor(
        [&] {
            return !firstCell<InputEngineTableCellView>(inputs)->sourceDescriptionField()->text().isEmpty();
        },
        5));
    // The cell is looked up again, since makeCells may have replaced it during the waits.
    checkPane(inputs, firstCell<InputEngineTableCellView>(inputs), p.name, "inputs");

    OutputsViewController outputs;
    outputs.setVantrelWindowController(&wc);
    outputs.setSession(&s);
    outputs.resize(320, 300);
    outputs.move(360, 20);
    outputs.show();
    ASSERT_TRUE(waitFor([&] { return firstCell<OutputEngineTableCellView>(outputs) != nullptr; }, 5));
    checkPane(outputs, firstCell<OutputEngineTableCellView>(outputs), p.name, "outputs");
}

INSTANTIATE_TEST_SUITE_P(Palettes, PanesLegibilityTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The palette's name becomes the test's suffix, so a failure reads as
                             // dark or light instead of an index.
                             return std::string(bothPalettes().at(info.param).name);
                         });

TEST_F(PanesTest, TheOutputsPaneButtonsAreSmallSoThePaneCanBeNarrow)
{
    QLNDarkAppearance::apply(*qApp);
    QLNVantrelSession& s = liveSession();
    OutputsViewController outputs;
    outputs.setSession(&s);
    outputs.resize(260, 300);
    outputs.move(20, 20);
    const QImage picture = Screenshots::grab(outputs);
    Screenshots::save(picture, QStringLiteral("Panes.outputs_narrow"));
    // Both buttons are cast to their common base so that one loop can check them.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(outputs.addVirtualOutputButton()),
                               static_cast<QAbstractButton*>(outputs.removeOutputButton())}) {
        EXPECT_LE(b->width(), 32) << b->text().toStdString();
        EXPECT_FALSE(b->toolTip().isEmpty());
    }
    // A layout whose minimum exceeded 260 could push the pane wider than requested, so both the
    // hint and the resulting width are checked.
    EXPECT_LE(outputs.minimumSizeHint().width(), 260);
    EXPECT_EQ(outputs.width(), 260);
    // The long button still shows its whole title.
    QPushButton* start = outputs.startSynchronizedPlaybackButton();
    // The button must be at least as wide as its text in its own font, or the title would be cut.
    EXPECT_GE(start->width(), start->fontMetrics().horizontalAdvance(start->text()));
}
