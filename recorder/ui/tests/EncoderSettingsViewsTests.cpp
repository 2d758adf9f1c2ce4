// Each encoder's settings view edited as a user would (pop-up choices, typed numbers, clicked
// boxes), checked against the dictionary the encoders read.
#include "recorder/ui/EncoderSettingsViewControllers.h"
#include "recorder/ui/QLNAACEncoderSettingsViewController.h"
#include "recorder/ui/QLNH264EncoderSettingsViewController.h"
#include "recorder/ui/QLNPCMEncoderSettingsViewController.h"
#include "recorder/ui/QLNProResEncoderSettingsViewController.h"

#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "platform/appkit/QLNDarkAppearance.h"
#include "platform/testing/Screenshots.h"
#include "recorder/encoders/QLNEncoderSettingsKeys.h"
#include "recorder/encoders/QLNPassthroughEncoder.h"

using K = QLNEncoderSettingsKeys;

// GoogleTest finds PrintTo through the namespace of its argument, so it has to stand in the one
// that holds QMap. The macros open that namespace when Qt is built with one and are empty
// otherwise.
QT_BEGIN_NAMESPACE
void PrintTo(const QVariantMap& map, std::ostream* os)
{
    *os << "{";
    // QMap iterates in key order, so equal dictionaries print alike.
    for (auto it = map.begin(); it != map.end(); ++it)
        *os << " " << it.key().toStdString() << ": " << it.value().toString().toStdString();
    *os << " }";
}
QT_END_NAMESPACE

namespace
{

// Replaces the text through key events, so the validator and the read-only state take effect as
// they do for a user. With setText a test could fill a field that nobody can type in.
void type(QLineEdit* field, const QString& text)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

void choose(QComboBox* popUp, const QString& title)
{
    const int index = popUp->findText(title);
    // A failed ASSERT leaves only this helper: the calling test goes on with the old selection and
    // may report further failures.
    ASSERT_GE(index, 0) << title.toStdString();
    popUp->setCurrentIndex(index);
}

// A click on the box itself (a wide check box only reacts on its box and title).
void click(QCheckBox* box)
{
    // The style needs the box's rectangle and state to work out where the indicator lies. The
    // result is in the box's own coordinates, which mouseClick expects.
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

QStringList titles(const QComboBox* popUp)
{
    QStringList list;
    for (int i = 0; i < popUp->count(); ++i)
        list << popUp->itemText(i);
    return list;
}

// Dictionaries compared by value, whatever number type each side chose.
void expectSettings(const QVariantMap& actual, const QVariantMap& expected)
{
    // Keys come sorted from QMap, so the lists are equal only when both dictionaries hold the same
    // keys. An extra key in the actual dictionary fails here, as the loop below visits just the
    // expected ones.
    EXPECT_EQ(actual.keys(), expected.keys()) << ::testing::PrintToString(actual);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (it.value().typeId() == QMetaType::QString)
            EXPECT_EQ(actual.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
        else
            EXPECT_EQ(actual.value(it.key()).toDouble(), it.value().toDouble()) << it.key().toStdString();
    }
}

// Every encoder's view reads well in the dark palette and Qt's light one; H.264's size fields,
// not editable without Resize, look it (dimmed to the window, unlike the bit rate's field) and look
// like the bit rate's field once Resize is on.
TEST(EncoderSettingsViews, EveryViewIsLegibleAndH264sFixedSizeFieldsLookUneditable)
{
    QLNDarkAppearance::apply(*qApp);
    // Cuts the widget's rectangle out of the picture of its root and returns the background
    // measured there. The inset of 3 on each side leaves out the field's frame, which would
    // otherwise count as part of the fill.
    const auto background = [](const QImage& picture, QWidget* root, QWidget* w) {
        const QRect r(w->mapTo(root, QPoint(0, 0)), w->size());
        return Screenshots::measureText(picture.copy(r.adjusted(3, 3, -3, -3))).background;
    };
    for (const auto& [name, palette] :
         {std::pair{"dark", QLNDarkAppearance::palette()}, std::pair{"light", Screenshots::lightPalette()}}) {
        // Declared before the views of this pass, so it is destroyed after them and the palette
        // holds for their whole life.
        Screenshots::ScopedPalette scoped(palette);
        for (const char* encoder : {"QLNProResEncoder", "QLNH264Encoder", "QLNAACEncoder", "QLNPCMEncoder"}) {
            auto controller = copySettingsViewControllerForEncoderClass(QString::fromLatin1(encoder));
            // An ASSERT in the test body ends the whole test, including the light pass. The
            // legibility checks use EXPECT, so one run reports every view that fails them.
            ASSERT_NE(controller, nullptr) << encoder;
            QWidget* view = controller->view();
            view->resize(360, view->sizeHint().height());
            view->move(40, 40);
            const QImage picture = Screenshots::grab(*view);
            ASSERT_FALSE(picture.isNull());
            Screenshots::save(
                picture,
                QStringLiteral("EncoderSettings.%1_%2").arg(QLatin1String(encoder), QLatin1String(name)));
            const QStringList failures = Screenshots::checkLegibility(*view, 4.5, picture);
            EXPECT_TRUE(failures.isEmpty()) << name << " " << encoder << ":\n"
                                            << failures.join(u'\n').toStdString();
        }

        QLNH264EncoderSettingsViewController c;
        c.resize(360, c.sizeHint().height());
        c.move(40, 40);
        // The explicit resize of 0 keeps the box off despite the sizes, so the fields are pictured
        // dimmed but with text in them.
        c.setSettingsDictionary({{K::width, 1280}, {K::height, 720}, {K::resize, 0}});
        QImage picture = Screenshots::grab(c);
        Screenshots::save(picture,
                          QStringLiteral("EncoderSettings.H264_fixed_size_%1").arg(QLatin1String(name)));
        const QColor window = Screenshots::measureText(picture).background;
        // Measured once while Resize is off and used again after the click, as the bit rate's
        // field does not depend on the box.
        const QColor bitrate = background(picture, &c, c.bitrateTextField());
        for (QLineEdit* field : {c.widthTextField(), c.heightTextField()}) {
            const QColor fixed = background(picture, &c, field);
            // A contrast ratio of 1 means equal luminance. The two checks work together: a dimmed
            // field has to differ from the bit rate's field by at least 1.1 and stay within 1.1 of
            // the window.
            EXPECT_GE(Screenshots::contrastRatio(fixed, bitrate), 1.1)
                << name << ": " << fixed.name().toStdString() << " like " << bitrate.name().toStdString();
            EXPECT_LT(Screenshots::contrastRatio(fixed, window), 1.1)
                << name << ": " << fixed.name().toStdString() << " on " << window.name().toStdString();
            EXPECT_TRUE(field->isReadOnly());
        }
        click(c.resizeCheckBox());
        // The click changed the fields through the toggled signal, so the earlier picture no
        // longer shows their state.
        picture = Screenshots::grab(c);
        for (QLineEdit* field : {c.widthTextField(), c.heightTextField()}) {
            EXPECT_LT(Screenshots::contrastRatio(background(picture, &c, field), bitrate), 1.05) << name;
            EXPECT_FALSE(field->isReadOnly());
        }
        const QStringList failures = Screenshots::checkLegibility(c, 4.5, picture);
        EXPECT_TRUE(failures.isEmpty()) << name << ":\n" << failures.join(u'\n').toStdString();
    }
}

} // namespace

TEST(EncoderSettingsViews, FactoryGivesEachClassItsView)
{
    // Takes ownership, so each view is destroyed when the check returns. The object name set by a
    // view's constructor serves to tell which class the factory made.
    const auto check = [](std::unique_ptr<QLNEncoderSettingsViewController> c, const char* viewName) {
        ASSERT_NE(c, nullptr) << viewName;
        EXPECT_EQ(c->view()->objectName(), QString::fromLatin1(viewName));
    };
    check(copySettingsViewController<QLNProResEncoder>(), "QLNProResEncoderView");
    check(copySettingsViewController<QLNH264Encoder>(), "QLNH264EncoderSettingsView");
    check(copySettingsViewController<QLNAACEncoder>(), "QLNAACEncoderSettingsView");
    check(copySettingsViewController<QLNPCMEncoder>(), "QLNPCMEncoderSettingsView");
    check(copySettingsViewControllerForEncoderClass(QStringLiteral("QLNH264Encoder")),
          "QLNH264EncoderSettingsView");
    check(copySettingsViewControllerForEncoderClass(QStringLiteral("QLNPCMEncoder")),
          "QLNPCMEncoderSettingsView");
    // An encoder class without a settings view gives null, whether asked for by type or by name,
    // so callers have to test the result.
    EXPECT_EQ(copySettingsViewController<QLNPassthroughEncoder>(), nullptr);
    EXPECT_EQ(copySettingsViewController<QLNVideoToolboxEncoder>(), nullptr);
    EXPECT_EQ(copySettingsViewControllerForEncoderClass(QStringLiteral("QLNPassthroughEncoder")), nullptr);
    // Two calls give two views.
    EXPECT_NE(copySettingsViewController<QLNAACEncoder>(), copySettingsViewController<QLNAACEncoder>());
}

TEST(EncoderSettingsViews, ProRes)
{
    QLNProResEncoderSettingsViewController c;
    QComboBox* variant = c.variantPopUpButton();
    EXPECT_EQ(titles(variant), QStringList({"Apple ProRes 422 Proxy", "Apple ProRes 422 LT",
                                            "Apple ProRes 422", "Apple ProRes 422 HQ", "Apple ProRes 4444"}));
    // The codecs are written as numbers, not with the constants the view uses, so a change to one
    // of those constants would fail here.
    const struct {
        const char* title;
        quint32 codec;
    } variants[] = {{"Apple ProRes 422 Proxy", 1634755439u},
                    {"Apple ProRes 422 LT", 1634755443u},
                    {"Apple ProRes 422", 1634755438u},
                    {"Apple ProRes 422 HQ", 1634755432u},
                    {"Apple ProRes 4444", 1634743400u}};
    for (const auto& v : variants) {
        choose(variant, QString::fromLatin1(v.title));
        const QVariantMap settings = c.settingsDictionary();
        expectSettings(settings, {{K::codec, v.codec}}); // never parallelEncoders

        // The encoder made from it takes the codec and its default of 6 parallel encoders.
        const auto encoder = std::make_shared<QLNProResEncoder>();
        // Handing the view's own dictionary to an encoder checks that both agree on the key and on
        // the number type.
        encoder->setSettingsDictionary(settings);
        EXPECT_EQ(encoder->settingsDictionary().value(K::codec).toUInt(), v.codec);
        EXPECT_EQ(encoder->compressionSessionsCount(), 6);

        // Moves the selection away first. Otherwise the variant would still be selected and the
        // check below would pass even if setSettingsDictionary did nothing.
        choose(variant, QStringLiteral("Apple ProRes 422 Proxy"));
        c.setSettingsDictionary(settings);
        EXPECT_EQ(variant->currentText(), QString::fromLatin1(v.title));
    }
    // A codec the view does not offer, or none, leaves the choice alone.
    c.setSettingsDictionary({{K::codec, 0x61703478u}}); // "ap4x"
    c.setSettingsDictionary({});
    // The loop ended on its last row, so ProRes 4444 is the selection that both calls had to leave
    // alone.
    EXPECT_EQ(variant->currentText(), QStringLiteral("Apple ProRes 4444"));
}

TEST(EncoderSettingsViews, H264PopUpAndDefaults)
{
    QLNH264EncoderSettingsViewController c;
    QComboBox* profile = c.profileLevelPopUpButton();
    // 11 Baseline, 10 Main, 2 Extended and 10 High items. An ASSERT, because the fixed indexes
    // below mean nothing with another count.
    ASSERT_EQ(profile->count(), 33);
    EXPECT_EQ(profile->itemText(0), QStringLiteral("Baseline 1.3"));
    EXPECT_EQ(profile->itemText(10), QStringLiteral("Baseline Automatic Level"));
    EXPECT_EQ(profile->itemText(21), QStringLiteral("Extended 5.0"));
    EXPECT_EQ(profile->itemText(32), QStringLiteral("High Automatic Level"));
    EXPECT_EQ(profile->itemData(0).toString(), kVTProfileLevel_H264_Baseline_1_3);
    EXPECT_EQ(profile->itemData(22).toString(), kVTProfileLevel_H264_Extended_AutoLevel);
    EXPECT_EQ(profile->itemData(32).toString(), kVTProfileLevel_H264_High_AutoLevel);
    // Every level the view offers is one the encoder knows (or an automatic one).
    for (int i = 0; i < profile->count(); ++i) {
        // Filled by the lookup but not examined: only whether the level is known matters.
        // Automatic levels pass by their suffix, before any lookup.
        QLNH264Encoder::LevelLimits limits;
        const QString level = profile->itemData(i).toString();
        EXPECT_TRUE(level.endsWith(QLatin1String("AutoLevel")) ||
                    QLNH264Encoder::limitsForProfileLevel(level, &limits))
            << level.toStdString();
    }
    // Empty size fields are written as 0, not left out, and the 2500 in the bit rate field comes
    // out as 2500000.
    expectSettings(c.settingsDictionary(), {{K::profileLevel, kVTProfileLevel_H264_Main_AutoLevel},
                                            {K::bitrate, 2500000},
                                            {K::resize, 0},
                                            {K::width, 0},
                                            {K::height, 0}});
    EXPECT_TRUE(c.widthTextField()->isReadOnly());
}

TEST(EncoderSettingsViews, H264EditedByTheUser)
{
    QLNH264EncoderSettingsViewController c;
    // Shown so that the layout gives the check box its real geometry before a click is aimed at
    // it.
    c.show();
    c.setSettingsDictionary({{K::profileLevel, kVTProfileLevel_H264_High_4_1}, {K::bitrate, 8500000}});
    EXPECT_EQ(c.profileLevelPopUpButton()->currentText(), QStringLiteral("High 4.1"));
    EXPECT_EQ(c.bitrateTextField()->text(), QStringLiteral("8500")); // shown in kb/s

    choose(c.profileLevelPopUpButton(), QStringLiteral("Main 4.0"));
    type(c.bitrateTextField(), QStringLiteral("2500"));
    // Has to come before the sizes are typed: until the box is on, the size fields are disabled
    // and ignore keys.
    click(c.resizeCheckBox());
    ASSERT_TRUE(c.resizeCheckBox()->isChecked());
    EXPECT_FALSE(c.widthTextField()->isReadOnly());
    type(c.widthTextField(), QStringLiteral("1280"));
    type(c.heightTextField(), QStringLiteral("720"));
    const QVariantMap settings = c.settingsDictionary();
    expectSettings(settings, {{K::profileLevel, kVTProfileLevel_H264_Main_4_0},
                              {K::bitrate, 2500000}, // stored in bits per second
                              {K::resize, 1},
                              {K::width, 1280},
                              {K::height, 720}});
    const auto encoder = std::make_shared<QLNH264Encoder>();
    encoder->setSettingsDictionary(settings);
    // The view writes resize as 1 and true is expected here. The comparison by value accepts
    // either form from the encoder.
    expectSettings(encoder->settingsDictionary(), {{K::profileLevel, kVTProfileLevel_H264_Main_4_0},
                                                   {K::bitrate, 2500000},
                                                   {K::resize, true},
                                                   {K::width, 1280},
                                                   {K::height, 720}});

    // Unticking keeps the typed size in the dictionary, but the encoder then reads no size.
    click(c.resizeCheckBox());
    EXPECT_TRUE(c.widthTextField()->isReadOnly());
    const QVariantMap unticked = c.settingsDictionary();
    EXPECT_EQ(unticked.value(K::resize).toInt(), 0);
    EXPECT_EQ(unticked.value(K::width).toInt(), 1280);
    // A new encoder, so no size from the earlier dictionary can be left in it.
    const auto plain = std::make_shared<QLNH264Encoder>();
    plain->setSettingsDictionary(unticked);
    EXPECT_FALSE(plain->settingsDictionary().contains(K::width));

    // An unknown level leaves the choice alone.
    c.setSettingsDictionary({{K::profileLevel, QStringLiteral("H264_High_9_9")}});
    EXPECT_EQ(c.profileLevelPopUpButton()->currentText(), QStringLiteral("Main 4.0"));
}

TEST(EncoderSettingsViews, H264ResizeBoxFromTheDictionary)
{
    // Each row gives a dictionary, the box state it should lead to and the texts of the two size
    // fields. An empty text means the field was never filled.
    const struct {
        QVariantMap settings;
        bool checked;
        QString width, height;
    } cases[] = {
        {{{K::width, 1280}}, true, "1280", ""},                      // no resize key: on for a size
        {{{K::resize, false}, {K::width, 1280}}, false, "1280", ""}, // resize wins
        {{{K::resize, true}}, true, "", ""},
        {{{K::width, 0}, {K::height, 0}}, false, "", ""},
        {{{K::height, 720}}, true, "", "720"},
    };
    // Every case gets a new view, because a size of 0 or a missing one leaves the old text in
    // place and would carry it over from the row before.
    for (const auto& c : cases) {
        QLNH264EncoderSettingsViewController view;
        view.setSettingsDictionary(c.settings);
        // Goes through the PrintTo above, so a failure names its row by the dictionary's contents.
        const std::string what = ::testing::PrintToString(c.settings);
        EXPECT_EQ(view.resizeCheckBox()->isChecked(), c.checked) << what;
        EXPECT_EQ(view.widthTextField()->isReadOnly(), !c.checked) << what;
        EXPECT_EQ(view.heightTextField()->isReadOnly(), !c.checked) << what;
        EXPECT_EQ(view.widthTextField()->text(), c.width) << what;
        EXPECT_EQ(view.heightTextField()->text(), c.height) << what;
    }
    // A size of 0 does not clear the size shown before.
    QLNH264EncoderSettingsViewController view;
    // With no resize key, these sizes also tick the box, so the second call has to untick it while
    // keeping the text.
    view.setSettingsDictionary({{K::width, 1920}, {K::height, 1080}});
    view.setSettingsDictionary({{K::resize, false}, {K::width, 0}, {K::height, 0}});
    EXPECT_EQ(view.widthTextField()->text(), QStringLiteral("1920"));
    EXPECT_FALSE(view.resizeCheckBox()->isChecked());
}

TEST(EncoderSettingsViews, AAC)
{
    QLNAACEncoderSettingsViewController c;
    EXPECT_TRUE(QLNAACEncoderSettingsViewController::sampleRates().contains(48000));
    // The AAC dictionary holds the bit rate in kb/s, so the field's 192 is stored unscaled, unlike
    // H.264's bits per second.
    expectSettings(c.settingsDictionary(), {{K::bitrate, 192}, {K::sampleRate, 48000}}); // kb/s, Hz

    // What the encoder gives back (a double rate) is shown as its whole number.
    const auto encoder = std::make_shared<QLNAACEncoder>();
    encoder->setSettingsDictionary({{K::sampleRate, 44100.0}, {K::bitrate, 128}});
    c.setSettingsDictionary(encoder->settingsDictionary());
    EXPECT_EQ(c.bitrateTextField()->text(), QStringLiteral("128"));
    EXPECT_EQ(c.sampleRatePopUpButton()->currentText(), QStringLiteral("44100"));

    type(c.bitrateTextField(), QStringLiteral("256"));
    choose(c.sampleRatePopUpButton(), QStringLiteral("32000"));
    const QVariantMap settings = c.settingsDictionary();
    expectSettings(settings, {{K::bitrate, 256}, {K::sampleRate, 32000}});
    const auto edited = std::make_shared<QLNAACEncoder>();
    edited->setSettingsDictionary(settings);
    // The encoder does the scaling for AAC: 256 in the dictionary becomes 256000 here.
    EXPECT_EQ(edited->bitrate(), 256000u);
    EXPECT_EQ(edited->settingsDictionary().value(K::sampleRate).toDouble(), 32000.0);

    // A rate not offered, or missing keys, leave the controls as they were.
    c.setSettingsDictionary({{K::sampleRate, 12345}});
    c.setSettingsDictionary({});
    // Still the values edited above, so neither the unknown rate nor the empty dictionary reset a
    // control to its default.
    expectSettings(c.settingsDictionary(), {{K::bitrate, 256}, {K::sampleRate, 32000}});
}

TEST(EncoderSettingsViews, PCM)
{
    QLNPCMEncoderSettingsViewController c;
    c.show();
    choose(c.sampleSizePopUpButton(), QStringLiteral("24"));
    click(c.bigEndianCheckBox());
    const QVariantMap settings = c.settingsDictionary();
    expectSettings(settings, {{K::sampleSize, 24}, {K::isBigEndian, 1}});
    // The hash contains both size and byte order, so it also shows that isBigEndian stored as the
    // number 1 is read as true.
    EXPECT_EQ(QLNPCMEncoder::hashForSettingsDictionary(settings), QStringLiteral("PCM-24-BE"));

    // The encoder writes back only the size: the byte order box keeps its state.
    const auto encoder = std::make_shared<QLNPCMEncoder>();
    encoder->setSettingsDictionary({{K::sampleSize, 16}, {K::isBigEndian, true}});
    c.setSettingsDictionary(encoder->settingsDictionary());
    // The size of 16 came from the encoder, while the 1 is left over from the click above, not
    // from the true given to the encoder.
    expectSettings(c.settingsDictionary(), {{K::sampleSize, 16}, {K::isBigEndian, 1}});
    c.setSettingsDictionary({{K::isBigEndian, false}});
    expectSettings(c.settingsDictionary(), {{K::sampleSize, 16}, {K::isBigEndian, 0}});
    c.setSettingsDictionary({{K::sampleSize, 12}}); // not offered
    // The lookup of "12" finds no item, so the earlier 16 stays selected instead of the pop-up
    // becoming empty.
    EXPECT_EQ(c.sampleSizePopUpButton()->currentText(), QStringLiteral("16"));
}
