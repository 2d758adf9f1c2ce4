/*
 * Puts the dark controls together on one panel, drives them with simulated mouse input and checks
 * their state, then judges a picture of the whole panel for darkness and legibility. Properties
 * are checked before the panel is shown; clicks, drags and pictures come after, since they need a
 * laid-out window. The picture is taken last, so it shows the controls as the interactions left
 * them.
 */
#include "platform/appkit/BlackControls.h"
#include "platform/appkit/QLNDarkAppearance.h"
#include "platform/testing/Screenshots.h"

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace
{

// Records the order of the drag callbacks and sets the slider back from inside the stop callback,
// as a shuttle's owner would. The test can then check both the order and that a value set during
// the callback lasts.
class DragDelegate : public BlackJogShuttleSliderDelegate
{
public:
    QStringList events;
    void userStartedDraggingSlider(BlackJogShuttleSlider*) override { events << QStringLiteral("start"); }
    void userStoppedDraggingSlider(BlackJogShuttleSlider* s) override
    {
        events << QStringLiteral("stop");
        s->setValue(0); // the shuttle springs back
    }
};

TEST(BlackControls, DoWhatTheViewsCallThemFor)
{
    Screenshots::ScopedPalette dark(QLNDarkAppearance::palette());
    QWidget panel;
    auto* layout = new QVBoxLayout(&panel);

    auto* momentary = new BlackButtonCell(QStringLiteral("Loop"), &panel);
    momentary->setCheckable(true);
    // Both buttons are checked; the difference between them is the ignoreState flag set below on
    // this one.
    momentary->setChecked(true);
    auto* toggle = new BlackButtonCell(QStringLiteral("Chain"), &panel);
    toggle->setCheckable(true);
    toggle->setChecked(true);
    momentary->setIgnoreState(true);
    EXPECT_TRUE(momentary->ignoreState());
    layout->addWidget(momentary);
    layout->addWidget(toggle);

    auto* header = new BlackTableHeaderCell(&panel);
    header->setTablecolumnAlignment(Qt::AlignRight);
    header->setStringValue(QStringLiteral("Duration"));
    EXPECT_EQ(header->stringValue(), QStringLiteral("Duration"));
    EXPECT_EQ(header->tablecolumnAlignment(), Qt::AlignRight);
    layout->addWidget(header);

    QStandardItemModel model(2, 2);
    model.setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("In")});
    model.setItem(0, 0, new QStandardItem(QStringLiteral("Goal")));
    auto* table = new QTableView(&panel);
    table->setHorizontalHeader(new BlackTableHeaderView(Qt::Horizontal, table));
    table->setModel(&model);
    table->setFixedHeight(90);
    layout->addWidget(table);

    auto* rounded = new QLNRoundedView(&panel);
    rounded->setFixedHeight(20);
    layout->addWidget(rounded);
    // Starting from a QWidget pointer, the cast has to be settled at run time by the class's
    // meta-object.
    EXPECT_NE(qobject_cast<QLNRoundedView*>(static_cast<QWidget*>(rounded)), nullptr);

    auto* colour = new QLNColorView(&panel);
    colour->setColor(Qt::red, 0.5);
    // QColor keeps alpha as an integer, so 0.5 comes back only nearly.
    EXPECT_NEAR(colour->color().alphaF(), 0.5, 0.01);
    // An alpha that is not a number has to give an opaque colour.
    colour->setColor(Qt::red, std::nan(""));
    EXPECT_EQ(colour->color().alphaF(), 1.0);
    colour->setFixedHeight(10);
    layout->addWidget(colour);

    auto* outputs = new QLNOutputNumberControl(&panel);
    outputs->setNumberOfOutputs(4);
    // The spy starts after the number of outputs is set, so the count of 1 below belongs to the
    // click alone.
    QSignalSpy chosen(outputs, &QLNOutputNumberControl::selectedNumberChanged);
    layout->addWidget(outputs);

    auto* slider = new BlackJogShuttleSlider(&panel);
    slider->setRange(-100, 100);
    DragDelegate drag;
    slider->setDelegate(&drag);
    layout->addWidget(slider);

    auto* menuButton = new QLNMenuButton(&panel);
    menuButton->setText(QStringLiteral("Actions"));
    layout->addWidget(menuButton);
    EXPECT_EQ(menuButton->popupMode(), QToolButton::InstantPopup);

    panel.resize(320, 360);
    panel.show();
    // The mouse events and pictures below depend on a shown window, so the test stops here if it
    // does not appear.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    QTest::mouseClick(outputs->buttonForNumber(3), Qt::LeftButton);
    EXPECT_EQ(outputs->selectedNumber(), 3);
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_TRUE(outputs->buttonForNumber(3)->isChecked());
    EXPECT_FALSE(outputs->buttonForNumber(1)->isChecked());
    // Output 3 no longer exists among 2, so the selection has to fall back to 0, which stands for
    // none.
    outputs->setNumberOfOutputs(2); // the chosen output went away
    EXPECT_EQ(outputs->selectedNumber(), 0);

    // Value 0 lies in the middle of -100 to 100, so a press at the centre is aimed at the handle.
    // The drag ends 40 pixels to the right, and the final 0 therefore checks the delegate's reset.
    const QPoint handle = slider->rect().center();
    QTest::mousePress(slider, Qt::LeftButton, {}, handle);
    QTest::mouseMove(slider, handle + QPoint(40, 0));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, handle + QPoint(40, 0));
    EXPECT_EQ(drag.events, (QStringList{QStringLiteral("start"), QStringLiteral("stop")}));
    EXPECT_EQ(slider->value(), 0);

    auto* field = new ResizableField(&panel);
    field->setGeometry(200, 330, 100, 20);
    field->alignToTheRight();
    field->setText(QStringLiteral("00:00:10:00"));
    // QRect::right() is the last column inside: 200 + 100 - 1 = 299. The long and the short text
    // both have to keep that edge, so any change of width happens on the left.
    EXPECT_EQ(field->geometry().right(), 299);
    field->setText(QStringLiteral("1"));
    EXPECT_EQ(field->geometry().right(), 299);
    // The field was made after the panel was shown and is in no layout, so it has to be shown
    // itself to be in the picture.
    field->show();

    const QImage picture = Screenshots::grab(panel);
    Screenshots::save(picture, QStringLiteral("black_controls"));
    EXPECT_LT(Screenshots::meanLuminance(picture), 0.25);
    // 4.5 is the WCAG AA contrast for normal text. The list names the texts below it, and the
    // failure message prints them.
    const QStringList problems = Screenshots::checkLegibility(panel, 4.5, picture);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    // The momentary button draws like an unchecked one although it is checked.
    const QImage on = toggle->grab().toImage();
    const QImage plain = momentary->grab().toImage();
    EXPECT_NE(Screenshots::meanLuminance(on), Screenshots::meanLuminance(plain));
}

} // namespace
