/*
 * Checks the measuring tools first and then uses them on the dark palette. The first two tests
 * compare contrast, luminance, likeness and legibility with values that can be worked out by hand.
 * The last two check the palette's colour pairs without a window, and then real controls and a
 * menu drawn with the palette applied to the application. A failure in the first two therefore
 * puts the results of the last two in doubt.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/appkit/QLNDarkAppearance.h"
#include "platform/testing/Screenshots.h"

namespace
{

// Builds "Suite.Test" from the running test, to name its saved pictures. GoogleTest has a current
// test only while one runs, so this must be called from within a test.
QString testName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') +
           QString::fromLatin1(info->name());
}

// A window with one of each kind of control the application shows.
struct Sampler {
    QWidget window;
    QLabel* label = new QLabel(QStringLiteral("Free space: 1.2 TB"));
    QLineEdit* edit = new QLineEdit(QStringLiteral("Camera 1"));
    QPushButton* button = new QPushButton(QStringLiteral("Start Capture Group"));
    QCheckBox* check = new QCheckBox(QStringLiteral("Record audio"));
    QComboBox* combo = new QComboBox;
    QListWidget* list = new QListWidget;

    Sampler()
    {
        // The controls are created without a parent. Adding them to the window's layout makes them
        // its children, so they are deleted with the window member.
        auto* column = new QVBoxLayout(&window);
        for (QWidget* w : std::initializer_list<QWidget*>{label, edit, button, check, combo, list})
            column->addWidget(w);
        combo->addItems({QStringLiteral("ProRes 422"), QStringLiteral("H.264")});
        list->addItems(
            {QStringLiteral("/media/recordings/Session 1"), QStringLiteral("/media/recordings/Session 2")});
        window.resize(360, 320);
        window.move(40, 40);
    }
};

} // namespace

TEST(Screenshots, ContrastFollowsTheWcagFormulaAndLikenessTheSignalToNoise)
{
    // Contrast is (lighter + 0.05) / (darker + 0.05), so white and black give 1.05 / 0.05 = 21.
    // The order of the two colours must not matter, and equal colours give 1.
    EXPECT_DOUBLE_EQ(Screenshots::contrastRatio(Qt::black, Qt::white), 21.0);
    EXPECT_DOUBLE_EQ(Screenshots::contrastRatio(Qt::white, Qt::black), 21.0);
    EXPECT_DOUBLE_EQ(Screenshots::contrastRatio(QColor(0x21, 0x21, 0x21), QColor(0x21, 0x21, 0x21)), 1.0);
    // #767676 is the lightest grey that passes on white, #777777 the first that fails.
    EXPECT_GT(Screenshots::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.5);
    EXPECT_LT(Screenshots::contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.5);
    // #212121 has a luminance of about 0.0152, so the ratio is 0.0652 / 0.05 = 1.30.
    EXPECT_NEAR(Screenshots::contrastRatio(Qt::black, QColor(0x21, 0x21, 0x21)), 1.30, 0.01);

    QImage grey(16, 16, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    // Luminance is taken from linear light, so the middle grey 128 gives about 0.216 and not 0.5.
    EXPECT_NEAR(Screenshots::meanLuminance(grey), 0.2159, 0.001);
    QImage white(16, 16, QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_DOUBLE_EQ(Screenshots::meanLuminance(white), 1.0);
    // Equal pictures have no error to divide by, so the ratio is infinite.
    EXPECT_TRUE(std::isinf(Screenshots::psnr(grey, grey)));
    QImage off = grey;
    off.setPixelColor(0, 0, QColor(138, 138, 138)); // one pixel off by 10 in each channel
    // One pixel of 256 has a squared error of 100 in each channel, so the mean error is 100 / 256
    // = 0.39 and the result is about 52.2 dB.
    EXPECT_NEAR(Screenshots::psnr(grey, off), 10 * std::log10(255.0 * 255.0 * 256 / 100), 1e-9);
    // Pictures of different sizes cannot be compared pixel by pixel and give 0.
    EXPECT_EQ(Screenshots::psnr(grey, white.scaled(8, 8)), 0);
}

TEST(Screenshots, LegibilityNamesTheTextsThatDoNotStandOut)
{
    // The application's palette is light while this window is dark, so the message has to name the
    // colour really behind the text, #212121. Black on it has a contrast of about 1.3 and must be
    // reported; white has about 16 and must not.
    Screenshots::ScopedPalette light(Screenshots::lightPalette());
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, QColor(0x21, 0x21, 0x21));
    window.setPalette(dark);
    auto* column = new QVBoxLayout(&window);
    auto* unreadable = new QLabel(QStringLiteral("Blackmagic 1"));
    unreadable->setObjectName(QStringLiteral("source"));
    unreadable->setStyleSheet(QStringLiteral("color: black"));
    auto* readable = new QLabel(QStringLiteral("1080p50"));
    readable->setStyleSheet(QStringLiteral("color: white"));
    column->addWidget(unreadable);
    column->addWidget(readable);
    window.resize(200, 80);
    window.move(40, 40);
    const QImage picture = Screenshots::grab(window);
    // With equal sizes, a label's position in the window is also its position in the picture.
    ASSERT_EQ(picture.size(), window.size());
    EXPECT_FALSE(Screenshots::save(picture, testName()).isEmpty());
    const QStringList failures = Screenshots::checkLegibility(window, 4.5, picture);
    // Stops the test unless there is exactly one failure, because failures[0] is read next.
    ASSERT_EQ(failures.size(), 1) << failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(failures[0].contains(QStringLiteral("QLabel#source \"Blackmagic 1\"")))
        << failures[0].toStdString();
    EXPECT_TRUE(failures[0].contains(QStringLiteral("#212121"))) << failures[0].toStdString();
}

TEST(QLNDarkAppearance, EveryRoleIsLegibleOnTheBackgroundItIsDrawnOn)
{
    const QPalette p = QLNDarkAppearance::palette();
    // Text role first, then the background it is drawn on. Text appears with three backgrounds, as
    // one text colour has to work on all of them.
    const std::pair<QPalette::ColorRole, QPalette::ColorRole> pairs[] = {
        {QPalette::WindowText, QPalette::Window},
        {QPalette::Text, QPalette::Base},
        {QPalette::Text, QPalette::AlternateBase},
        {QPalette::ButtonText, QPalette::Button},
        {QPalette::HighlightedText, QPalette::Highlight},
        {QPalette::ToolTipText, QPalette::ToolTipBase},
        {QPalette::PlaceholderText, QPalette::Base},
        {QPalette::Link, QPalette::Base},
        {QPalette::Text, QPalette::Window},
    };
    // The disabled group is left out here because it has a lower limit of its own below.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (const auto& [fg, bg] : pairs)
            EXPECT_GE(Screenshots::contrastRatio(p.color(group, fg), p.color(group, bg)), 4.5)
                << "group " << group << " role " << fg << " on " << bg;
    // At a background luminance of 0.05, white text would have a contrast of 1.05 / 0.10 = 10.5; a
    // darker one gives more.
    EXPECT_LT(Screenshots::relativeLuminance(p.color(QPalette::Window)), 0.05);
    EXPECT_LT(Screenshots::relativeLuminance(p.color(QPalette::Base)), 0.05);
    // Dimmed, still visible.
    EXPECT_GE(Screenshots::contrastRatio(p.color(QPalette::Disabled, QPalette::WindowText),
                                         p.color(QPalette::Disabled, QPalette::Window)),
              3.0);
}

TEST(QLNDarkAppearance, AppliedToTheApplicationEveryControlAndMenuIsDarkAndLegible)
{
    // apply() works on the whole application, so the palette is kept here and put back at the end
    // for the tests that follow.
    const QPalette before = QApplication::palette();
    QLNDarkAppearance::apply(*qApp);
    EXPECT_TRUE(Screenshots::isFusion(QApplication::style()));
    Sampler s;
    const QImage picture = Screenshots::grab(s.window);
    ASSERT_FALSE(picture.isNull());
    const QString path = Screenshots::save(picture, testName());
    EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_LT(Screenshots::meanLuminance(picture), 0.08);
    const QStringList failures = Screenshots::checkLegibility(s.window, 4.5, picture);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
    // The label, edit, button, check box, the combo box's current entry and two list rows make 7.
    // Without this check, an empty list of failures could also mean that no text was found.
    EXPECT_GE(Screenshots::shownTexts(s.window).size(), 7);

    // A menu is a window of its own; it takes the palette too.
    QMenu menu;
    menu.addAction(QStringLiteral("Reveal in Files"));
    menu.addAction(QStringLiteral("Remove Output"));
    // popup() returns at once, unlike exec(), so the open menu can be grabbed here.
    menu.popup(s.window.mapToGlobal(QPoint(20, 20)));
    const QImage shown = Screenshots::grab(menu);
    Screenshots::save(shown, testName() + QStringLiteral("_menu"));
    EXPECT_LT(Screenshots::meanLuminance(shown), 0.08);
    // Four pixels are cut from each side, so that the menu's frame is not measured as text or
    // background.
    const Screenshots::TextContrast c =
        Screenshots::measureText(shown.copy(shown.rect().adjusted(4, 4, -4, -4)));
    EXPECT_GE(c.ratio, 4.5) << c.text.name().toStdString() << " on " << c.background.name().toStdString();
    menu.close();
    QApplication::setPalette(before);
}
