// The transport panel's parts on their own: the rate and entry formatters, the jog/shuttle
// panel's rate steps, button lights, shuttle mapping and spring-back over an engine controller
// whose loop does not run, and the timecode entry's keys with a recording delegate.
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "app/viewers/JogShuttleViewController.h"
#include "app/viewers/PlaybackRateFormatter.h"
#include "app/viewers/TimeCodeNavigationFormatter.h"
#include "app/viewers/TimeCodeNavigationViewController.h"
#include "engines/controller/QLNEngineController.h"
#include "platform/foundation/UserDefaults.h"

namespace
{

QString tq(const char* s)
{
    return QString::fromUtf8(s);
}

// The magnitude picks the form: below 1 it is a percentage, from 1 up a factor, and the sign is
// kept. 0.999 is 99.9 percent and shows 99, since rounding up would read as full speed. An empty
// variant counts as rate 0, and text passes through unchanged.
TEST(PlaybackRateFormatter, BelowNormalSpeedInWholePercentRoundedDownAboveAsAFactor)
{
    const PlaybackRateFormatter f;
    const struct {
        QVariant value;
        const char* text;
    } cases[] = {
        {1.0, "1.0 x"}, {0.999, "99 %"},  {0.0, " 0 %"},           {-0.5, "-50 %"},      {0.25, "25 %"},
        {2.0, "2.0 x"}, {-4.0, "-4.0 x"}, {qlonglong(3), "3.0 x"}, {tq("fast"), "fast"}, {QVariant(), " 0 %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.stringForObjectValue(c.value), tq(c.text)) << c.value.toString().toStdString();
    EXPECT_EQ(f.getObjectValue(tq("2.0 x"))->toString(), tq("2.0 x"));
}

TEST(TimeCodeNavigationFormatter, TheLeadingRunOfZerosAndSeparatorsIsFaint)
{
    const TimeCodeNavigationFormatter f;
    const auto a = f.attributedStringForObjectValue(tq("00:00:12:05"), QColor(Qt::white));
    EXPECT_EQ(a.string, tq("00:00:12:05"));
    EXPECT_EQ(a.dimmedLength, 6);
    EXPECT_NEAR(a.dimmedForeground.alphaF(), 0.3, 0.01);
    EXPECT_EQ(a.foreground, QColor(Qt::white));
    // Semicolons count as separators too, and an all-zero time is faint over its whole length of
    // 11.
    EXPECT_EQ(TimeCodeNavigationFormatter::leadingDimmedLength(tq("00;00;00;00")), 11);
    EXPECT_EQ(TimeCodeNavigationFormatter::leadingDimmedLength(tq("10:00:00:00")), 0);
    // A value that is not text gives an empty attributed string, while the plain formatter answers
    // with no value at all.
    EXPECT_EQ(f.attributedStringForObjectValue(QVariant(12.5), QColor(Qt::white)).string, QString());
    EXPECT_EQ(f.stringForObjectValue(QVariant(3)), std::nullopt);
}

class JogShuttleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        panel.setEngineController(&controller);
        panel.view()->show();
    }
    // Declared before the panel, which is given its address: members are destroyed in reverse
    // order, so the controller outlives the panel.
    engines::QLNEngineController controller{nullptr};
    JogShuttleViewController panel;
};

// Changing direction restarts at a quarter: -2 up gives 0.25 and 0.5 down gives -0.25, without
// stopping at 0. At 32 and -32 a further step outwards changes nothing.
TEST_F(JogShuttleTest, RateStepsDoubleAboveNormalSpeedAndGoByQuartersBelow)
{
    const struct {
        double from;
        bool increase;
        double to;
    } steps[] = {
        {0, true, 0.25},  {0.75, true, 1},   {1, true, 2},        {16, true, 32},  {32, true, 32},
        {-2, true, 0.25}, {0, false, -0.25}, {0.5, false, -0.25}, {-1, false, -2}, {-32, false, -32},
    };
    for (const auto& s : steps) {
        controller.setPlaybackRate(s.from);
        if (s.increase)
            panel.increaseRate();
        else
            panel.decreaseRate();
        EXPECT_EQ(controller.playbackRate(), s.to) << s.from << (s.increase ? " up" : " down");
    }
    // The table leaves the rate at -32, so getting 1 here shows that play starts at normal speed
    // instead of resuming the earlier rate.
    panel.pausePreview();
    panel.playPausePreview();
    EXPECT_EQ(controller.playbackRate(), 1);
    panel.playPausePreview();
    EXPECT_EQ(controller.playbackRate(), 0);
}

TEST_F(JogShuttleTest, ARateLightsTheButtonsWithinFivePercentOfIt)
{
    QWidget* speeds = panel.playbackSpeedView();
    QList<QPushButton*> extra;
    // Tags are percentages. For a rate of 0.9 these lie 0, 4 and 5 points away, so the last one
    // shows that a distance of exactly 5 is already outside.
    for (int tag : {90, 94, 95}) {
        auto* b = new QPushButton(speeds);
        b->setCheckable(true);
        b->setProperty("tag", tag);
        extra << b;
    }
    panel.updateUIForPlaybackRate(0.9);
    EXPECT_TRUE(extra[0]->isChecked());
    EXPECT_TRUE(extra[1]->isChecked());
    EXPECT_FALSE(extra[2]->isChecked());
    for (QAbstractButton* b : JogShuttleViewController::buttonsIn(speeds)) {
        if (!extra.contains(b)) {
            EXPECT_FALSE(b->isChecked()) << JogShuttleViewController::tagOf(b);
        }
    }
    EXPECT_EQ(panel.currentRateField()->text(), tq("90 %"));

    // A pushed button sets its rate and is the one lit.
    QAbstractButton* half = panel.playbackSpeedView()->findChild<QAbstractButton*>(tq("rateButton50"));
    ASSERT_NE(half, nullptr);
    half->click();
    EXPECT_EQ(controller.playbackRate(), 0.5);
    EXPECT_TRUE(half->isChecked());
}

TEST_F(JogShuttleTest, TheShuttleMapsPositionsOnDoublingRatesAndSpringsBackWhenReleased)
{
    // From 1 up, the position is 1 + log2(rate) with the sign carried over: 8 gives 1 + 3 = 4. A
    // rate of 0.5 has no place of its own and sits at 0, yet the controller still gets the exact
    // rate.
    const struct {
        double rate, position;
    } forward[] = {{1, 1}, {2, 2}, {4, 3}, {8, 4}, {-1, -1}, {0.5, 0}, {0, 0}};
    for (const auto& f : forward) {
        panel.setPreviewRate(f.rate);
        EXPECT_DOUBLE_EQ(panel.sliderValue(), f.position) << f.rate;
        EXPECT_EQ(controller.playbackRate(), f.rate);
    }
    // The way back is 2^(position - 1): 3 gives 4, and 0.5 gives 2^-0.5, about 0.7071. Position 0
    // is a case apart, since the formula would give 0.5 where the rate must be 0.
    const struct {
        double position, rate;
    } back[] = {{1, 1}, {2, 2}, {3, 4}, {-1, -1}, {0.5, 0.7071}, {0, 0}};
    for (const auto& b : back) {
        panel.setSliderValue(b.position);
        panel.jogShuttleSliderAction();
        EXPECT_NEAR(controller.playbackRate(), b.rate, 1e-4) << b.position;
    }

    // Dragged to 3 (rate 4), a rate button pushed meanwhile, then released: the rate is 0 at
    // once and the knob is back at 0 within the spring's 0.25 s and a frame.
    BlackJogShuttleSlider* slider = panel.jogShuttleSlider();
    // Marks the knob as held, so the value set next counts as a drag and the later
    // setSliderDown(false) as its release.
    slider->setSliderDown(true);
    // The slider holds whole numbers, so a position is stored multiplied by kSliderScale.
    slider->setValue(3 * JogShuttleViewController::kSliderScale);
    EXPECT_EQ(controller.playbackRate(), 4);
    panel.playbackSpeedView()->findChild<QAbstractButton*>(tq("rateButton200"))->click();
    EXPECT_EQ(controller.playbackRate(), 2);
    QElapsedTimer t;
    t.start();
    slider->setSliderDown(false);
    // The tag is 1 while the knob springs back and 0 once it has come to rest, which the loop
    // below waits for.
    EXPECT_EQ(panel.sliderTag(), 1);
    EXPECT_EQ(controller.playbackRate(), 0);
    // qWait runs the event loop that moves the spring; the 5 s bound turns a spring that never
    // ends into a failed test instead of a hang.
    while (panel.sliderTag() != 0 && t.elapsed() < 5000)
        QTest::qWait(2);
    EXPECT_LT(t.elapsed(), 250 + 40 + 200) << "the spring took too long";
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(controller.playbackRate(), 0);
    for (QAbstractButton* b : JogShuttleViewController::buttonsIn(panel.playbackSpeedView()))
        EXPECT_FALSE(b->isChecked());
}

// Writes each call down as one string in order of arrival, so a test can compare kind, argument
// and order at once. The two functions that return a bool report success.
class RecordingNavigationDelegate : public TimecodeNavigationViewController_Protocol
{
public:
    QStringList calls;
    bool gotoTimecode(const QString& text) override { return calls << tq("goto:") + text, true; }
    // QString::number prints up to six significant digits without trailing zeros, so 5.0 is
    // recorded as move:5 and 0.0 as move:0.
    void movePlayheadByOffset(double s) override { calls << tq("move:") + QString::number(s); }
    void setShouldUseUserTimecode(bool use) override { calls << tq("user:") + (use ? tq("YES") : tq("NO")); }
    bool setUserTimecode(const QLNTimeValue& v) override
    {
        return calls << tq("userTimecode:") + QString::number(v.frameNumber()), true;
    }
};

class NavigationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // At 25 frames a second the last two digits of a time run from 00 to 24, which the
        // expected values below count on.
        for (QLNTimeFormatter* f : {&withOffset, &withoutOffset}) {
            f->setFormat(QLNTimeFormatter::Timecode);
            f->setFramesPerSeconds(25);
        }
        panel.setTimecodeFormatterWithOffset(&withOffset);
        panel.setTimecodeFormatterWithoutOffset(&withoutOffset);
        panel.setDelegate(&delegate);
        panel.view()->resize(240, 60);
        panel.view()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.view()));
        panel.playHeadTimecodeTextField()->setText(tq("00:01:00:00"));
    }
    // Sends one key press per character. Anything that is neither a digit nor a plus becomes a
    // minus, so keys should hold digits and signs alone.
    void type(const char* keys)
    {
        for (const char* k = keys; *k; ++k) {
            const char c = *k;
            const int key = c >= '0' && c <= '9' ? Qt::Key_0 + (c - '0')
                            : c == '+'           ? Qt::Key_Plus
                                                 : Qt::Key_Minus;
            // The argument after the modifiers is the native scan code: 1 to 9 give 10 to 18 and 0
            // gives 19, as 0 comes after 9 in the row of keys. Signs pass 0.
            QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier,
                        c >= '0' && c <= '9' ? quint32(c == '0' ? 19 : 9 + (c - '0')) : 0, 0, 0,
                        QString(QLatin1Char(c)));
            panel.keyDown(&e);
        }
    }
    void press(Qt::Key key)
    {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, 0, 0, 0,
                    key == Qt::Key_Escape ? QString(QChar(27)) : QString(QChar(13)));
        panel.keyDown(&e);
    }
    // The panel gets pointers to the formatters and the delegate and is declared last, so it is
    // destroyed before them.
    QLNTimeFormatter withOffset, withoutOffset;
    RecordingNavigationDelegate delegate;
    TimeCodeNavigationViewController panel;
};

TEST_F(NavigationTest, TypedDigitsThenReturnGoToThatTimeOnce)
{
    panel.beginEdition();
    EXPECT_EQ(panel.titleLabel()->text(), tq("Go to Time"));
    EXPECT_EQ(panel.signImageName(), tq("plus"));
    EXPECT_NEAR(panel.signImageAlpha(), 0.08, 1e-9);
    EXPECT_TRUE(panel.editingMode());
    EXPECT_TRUE(panel.timecodeNavigationField()->isVisibleTo(panel.view()));
    EXPECT_FALSE(panel.playHeadTimecodeTextField()->isVisibleTo(panel.view()));
    type("51210");
    EXPECT_EQ(panel.operationType(), TimeCodeNavigationViewController::GoTo);
    EXPECT_EQ(panel.concatenatedNumericKeyDown(), tq("51210"));
    // Digits fill the time from the right: 51210 is 00:05:12:10, so 300 + 12 + 10/25 = 312.4
    // seconds.
    EXPECT_EQ(panel.timecodeNavigationFieldDoubleValue(), 5 * 60 + 12 + 10 / 25.0);
    press(Qt::Key_Return);
    // Applied once: any later pass of the same stop finds the entry gone and moves by nothing.
    ASSERT_FALSE(delegate.calls.isEmpty());
    EXPECT_EQ(delegate.calls.first(), tq("goto:00:05:12:10"));
    for (qsizetype i = 1; i < delegate.calls.size(); ++i)
        EXPECT_EQ(delegate.calls[i], tq("move:0"));
    EXPECT_FALSE(panel.editingMode());
    EXPECT_EQ(panel.operationType(), TimeCodeNavigationViewController::None);
    EXPECT_EQ(panel.titleLabel()->text(), tq("Current Time"));
    EXPECT_TRUE(panel.playHeadTimecodeTextField()->isVisibleTo(panel.view()));
}

TEST_F(NavigationTest, PlusOrMinusThenDigitsJumpByTheTypedDuration)
{
    // The last two digits are frames: 500 is 5 s and 0 frames, 1000 is 10 s. In +-+200 the last
    // sign typed wins, giving 2 s forward.
    const struct {
        const char* keys;
        const char* move;
    } cases[] = {{"+500", "move:5"}, {"-1000", "move:-10"}, {"+-+200", "move:2"}};
    for (const auto& c : cases) {
        delegate.calls.clear();
        panel.beginEdition();
        type(c.keys);
        press(Qt::Key_Return);
        ASSERT_FALSE(delegate.calls.isEmpty()) << c.keys;
        EXPECT_EQ(delegate.calls.first(), tq(c.move)) << c.keys;
        EXPECT_EQ(delegate.calls.count(tq("move:0")), delegate.calls.size() - 1) << c.keys;
    }
}

TEST_F(NavigationTest, EscapeDropsTheEntryAndADayOrMoreBeeps)
{
    panel.beginEdition();
    type("123");
    press(Qt::Key_Escape);
    ASSERT_FALSE(delegate.calls.isEmpty());
    EXPECT_EQ(delegate.calls.count(tq("move:0")), delegate.calls.size());

    panel.beginEdition();
    type("2359592");
    const int beeps = TimeCodeNavigationViewController::beepCount();
    type("4");
    EXPECT_EQ(TimeCodeNavigationViewController::beepCount(), beeps) << "23:59:59:24 is below a day";
    // A ninth digit would pass a day, so it is refused with one beep and the entry keeps its eight
    // digits.
    type("0");
    EXPECT_EQ(TimeCodeNavigationViewController::beepCount(), beeps + 1);
    EXPECT_EQ(panel.concatenatedNumericKeyDown(), tq("23595924"));
    // Delete takes the last digit off.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    panel.keyDown(&del);
    EXPECT_EQ(panel.concatenatedNumericKeyDown(), tq("2359592"));
}

TEST_F(NavigationTest, TheEditionCycleAndTheUserTimecodeEntry)
{
    // With no entry open the first step opens Go To; then come jump back and jump forward, and the
    // fourth step closes the entry.
    panel.nextEditionMode();
    EXPECT_EQ(panel.operationType(), TimeCodeNavigationViewController::GoTo);
    panel.nextEditionMode();
    EXPECT_EQ(panel.operationType(), TimeCodeNavigationViewController::JumpBack);
    EXPECT_EQ(panel.signImageName(), tq("minus"));
    panel.nextEditionMode();
    EXPECT_EQ(panel.operationType(), TimeCodeNavigationViewController::JumpForward);
    panel.nextEditionMode();
    EXPECT_FALSE(panel.editingMode());
    EXPECT_EQ(delegate.calls.first(), tq("move:0"));

    delegate.calls.clear();
    panel.updateUserDefinedMenuItemAction();
    EXPECT_EQ(panel.titleLabel()->text(), tq("Set User Timecode"));
    type("10000000");
    press(Qt::Key_Return);
    // The user timecode is passed on as a frame count: 10 * 3600 * 25 = 900000.
    EXPECT_EQ(delegate.calls.first(), tq("userTimecode:%1").arg(10 * 3600 * 25));
    EXPECT_FALSE(panel.definingUserTimecode());

    // A dropped user timecode entry sets nothing.
    delegate.calls.clear();
    panel.updateUserDefinedMenuItemAction();
    type("5");
    press(Qt::Key_Escape);
    for (const QString& call : delegate.calls)
        EXPECT_FALSE(call.startsWith(tq("userTimecode:"))) << call.toStdString();
    EXPECT_FALSE(panel.definingUserTimecode());

    delegate.calls.clear();
    panel.absoluteTimecodeMenuItemAction();
    panel.userDefinedTimeMenuItemAction();
    EXPECT_EQ(delegate.calls, (QStringList{tq("user:NO"), tq("user:YES")}));
}

} // namespace

// At 29.97 a typed label goes to that label, not to as many wall seconds, and the day's last
// labels can be typed (a label day there is 86486 wall seconds).
TEST_F(NavigationTest, AtFractionalRatesTheTypedLabelIsTheOneGoneTo)
{
    for (QLNTimeFormatter* f : {&withOffset, &withoutOffset})
        f->setFramesPerSeconds(30000.0 / 1001.0);
    // 01:00:00:00 is frame 108000, reached after 3603.6 wall seconds. 23:59:59:29 is frame
    // 2591999, at about 86486.4 wall seconds, so a limit of 86400 would refuse its last digit.
    for (const char* label : {"01000000", "23595929"}) {
        delegate.calls.clear();
        const int beeps = TimeCodeNavigationViewController::beepCount();
        panel.beginEdition();
        type(label);
        EXPECT_EQ(TimeCodeNavigationViewController::beepCount(), beeps) << label;
        EXPECT_EQ(panel.concatenatedNumericKeyDown(), tq(label));
        press(Qt::Key_Return);
        QString text = tq(label);
        // Inserted from the back, so that one insertion does not shift the next position: 01000000
        // becomes 010000:00, then 0100:00:00, then 01:00:00:00.
        text.insert(6, u':').insert(4, u':').insert(2, u':');
        EXPECT_EQ(delegate.calls.filter(tq("goto:")), QStringList{tq("goto:") + text}) << label;
    }
}

// Squeezed into the transport bar's share of a narrow grid, the rate buttons still show their
// whole titles: the shuttle gives up its width first.
TEST_F(JogShuttleTest, RateButtonsKeepTheirWholeTitlesWhenThePanelIsNarrow)
{
    QWidget bar;
    auto* row = new QHBoxLayout(&bar);
    row->setContentsMargins(0, 0, 0, 0);
    // The layout makes the bar the parent of the view, which has to be undone before the bar goes.
    row->addWidget(panel.view());
    bar.setFixedSize(420, 40);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    ASSERT_LE(panel.view()->width(), 420);
    const QList<QAbstractButton*> rates = JogShuttleViewController::buttonsIn(panel.playbackSpeedView());
    ASSERT_EQ(rates.size(), 6);
    for (QAbstractButton* b : rates)
        EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 8)
            << b->text().toStdString() << " in " << b->width();
    EXPECT_GE(panel.liveButton()->width(),
              panel.liveButton()->fontMetrics().horizontalAdvance(tq("LIVE")) + 8);
    // The bar deletes its children at the end of the test, and the panel, which outlives it, would
    // be left with a dead view.
    row->removeWidget(panel.view());
    panel.view()->setParent(nullptr);
}
