#include "platform/appkit/QLNDarkAppearance.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolTip>

namespace
{

// Fusion draws the rim of check boxes and radio buttons from the window colour darkened, which
// all but vanishes on a field (1.1:1 on a dark one, 1.9:1 on white); here the rim is half way
// from the field to the text (3:1 or more on the field in any palette). Everything else is
// Fusion's.
class AppearanceStyle : public QProxyStyle
{
public:
    AppearanceStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (!option || (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton &&
                        element != PE_IndicatorItemViewItemCheck)) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const QColor base = option->palette.color(QPalette::Base);
        const QColor text = option->palette.color(QPalette::Text);
        const QColor rim((base.red() + text.red()) / 2, (base.green() + text.green()) / 2,
                         (base.blue() + text.blue()) / 2);
        // Fusion's rim is the window colour darkened by 140 % and lightened by 110 %.
        // Fusion draws a radio button's ring fainter than a check box's rim: it needs more light.
        const QColor window = rim.lighter(element == PE_IndicatorRadioButton ? 165 : 127);
        // The copy keeps the option's own type: QStyleOption has no virtual destructor, so it is
        // never held through a base pointer.
        auto drawWith = [&](auto copy) {
            copy.palette.setColor(QPalette::Window, window);
            QProxyStyle::drawPrimitive(element, &copy, painter, widget);
        };
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option))
            drawWith(QStyleOptionButton(*button));
        else if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option))
            drawWith(QStyleOptionViewItem(*item));
        else
            drawWith(QStyleOption(*option));
    }
};

} // namespace

QPalette QLNDarkAppearance::palette()
{
    // Window and Base are close greys so fields sit quietly on their panes; text is near white
    // (11:1 on the window, 13:1 on fields); the disabled group keeps about 3:1 so it reads as dimmed.
    const QColor window(0x2d, 0x2d, 0x2d);
    const QColor base(0x1f, 0x1f, 0x1f);
    const QColor alternateBase(0x28, 0x28, 0x28);
    const QColor button(0x3a, 0x3a, 0x3a);
    const QColor text(0xe8, 0xe8, 0xe8);
    const QColor dimmed(0x85, 0x85, 0x85);
    const QColor highlight(0x2a, 0x5d, 0xb0);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, alternateBase);
    p.setColor(QPalette::ToolTipBase, QColor(0x3c, 0x3c, 0x3c));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xff, 0x6b, 0x6b));
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x24, 0x24, 0x24));
    p.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1a));
    p.setColor(QPalette::Shadow, QColor(0x0a, 0x0a, 0x0a));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x7a, 0xb4, 0xff));
    p.setColor(QPalette::LinkVisited, QColor(0xc0, 0x9a, 0xff));

    p.setColor(QPalette::Disabled, QPalette::WindowText, dimmed);
    p.setColor(QPalette::Disabled, QPalette::Text, dimmed);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, dimmed);
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x4a, 0x4a, 0x4a));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, dimmed);
    p.setColor(QPalette::Disabled, QPalette::Light, QColor(0x3a, 0x3a, 0x3a));
    // An inactive window keeps its selection visible.
    p.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0x3d, 0x4b, 0x63));
    return p;
}

void QLNDarkAppearance::apply(QApplication& application)
{
    application.setStyle(new AppearanceStyle);
    const QPalette p = palette();
    application.setPalette(p);
    QToolTip::setPalette(p);
}
