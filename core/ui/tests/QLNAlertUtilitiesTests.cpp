// The modal alert panels: button order and the response of the button pressed.
#include "core/log/QLNAlertUtilities.h"
#include "core/ui/QLNMessageBoxAlertPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{

// Presses the button titled `title` on the next modal message box, recording what it showed.
struct Presser {
    explicit Presser(QString t) : title(std::move(t)) {}
    QString title;
    QString text, informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;

    // Call this before running the panel: the panel call blocks in its own event loop, and the
    // zero timer fires from inside that loop. The timer captures this object, so it must stay
    // alive until the button has been pressed.
    void arm()
    {
        QTimer::singleShot(0, [this] { press(); });
    }
    void press()
    {
        // The timer can fire before the box is up. In that case it tries again every 10 ms until a
        // message box is the active modal widget.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, [this] { press(); });
            return;
        }
        text = box->text();
        informative = box->informativeText();
        icon = box->icon();
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        // The loop carries on after the click, so the titles behind the pressed one are recorded
        // too; with "Stop" pressed, "Cancel" and "Later" still follow.
        for (QAbstractButton* b : box->buttons()) {
            buttons.append(b->text());
            if (b->text() == title)
                b->click();
        }
    }
};

TEST(AlertUtilitiesPanels, AnswerTheResponseOfThePressedButton)
{
    QLNMessageBoxAlertPresenter::install();
    // Each case pairs one panel style with a different button, so a single pass covers the icons
    // and the responses. Responses count up from 1000 in title order: "Stop" 1000, "Cancel" 1001,
    // "Later" 1002.
    struct Case {
        qint64 (*run)(const QString&, const QString&, const QStringList&);
        QMessageBox::Icon icon;
        QString press;
        qint64 response;
    };
    const QList<Case> cases{
        {&QLNAlertUtilities::runCriticalAlertPanelWithTitle, QMessageBox::Critical, QStringLiteral("Stop"),
         1000},
        {&QLNAlertUtilities::runWarningAlertPanelWithTitle, QMessageBox::Warning, QStringLiteral("Cancel"),
         1001},
        {&QLNAlertUtilities::runInformationalAlertPanelWithTitle, QMessageBox::Information,
         QStringLiteral("Later"), 1002},
    };
    for (const Case& c : cases) {
        // A new Presser for each case, because the titles are appended and would otherwise pile up
        // across panels.
        Presser p{c.press};
        p.arm();
        const qint64 response =
            c.run(QStringLiteral("Disk full"), QStringLiteral("Recording stopped."),
                  {QStringLiteral("Stop"), QStringLiteral("Cancel"), QStringLiteral("Later")});
        EXPECT_EQ(response, c.response) << c.press.toStdString();
        EXPECT_EQ(p.text, QStringLiteral("Disk full"));
        EXPECT_EQ(p.informative, QStringLiteral("Recording stopped."));
        EXPECT_EQ(p.icon, c.icon);
        EXPECT_EQ(p.defaultButton, QStringLiteral("Stop"));
        EXPECT_EQ(p.buttons,
                  (QStringList{QStringLiteral("Stop"), QStringLiteral("Cancel"), QStringLiteral("Later")}));
    }
}

TEST(AlertUtilitiesPanels, NoTitlesGiveOneOkButton)
{
    QLNMessageBoxAlertPresenter::install();
    Presser p{QStringLiteral("OK")};
    // With an empty title list the panel still needs something to press; the presser finds it by
    // the title "OK", and the answer is that of a first button.
    p.arm();
    EXPECT_EQ(QLNAlertUtilities::runAlertPanelWithStyle(QLNAlertUtilities::Warning, QStringLiteral("t"),
                                                        QStringLiteral("m"), {}),
              QLNAlertUtilities::FirstButtonReturn);
    EXPECT_EQ(p.buttons, QStringList{QStringLiteral("OK")});
}

} // namespace
