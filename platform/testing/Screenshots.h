#pragma once
// Pictures of real windows for the window tests (label x11, run on a virtual X server): the grab
// of what the X server shows, its file under the build folder, and the measures a test reads it
// with (likeness, luminance, contrast), down to a legibility check of every text of a view.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace Screenshots
{

// Shows the widget's window, lets its layouts settle, paints it and reads back from the screen
// (the X server's root window under xcb) the widget's rectangle: popups and windows in front of it
// are in the picture, as a user would see them.
inline QImage grab(QWidget& widget)
{
    QWidget* window = widget.window();
    if (!window->isVisible())
        window->show();
    if (!QTest::qWaitForWindowExposed(window, 5000))
        return {};
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    // Popups in front of the window are painted too.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top != window)
            top->repaint();
    window->repaint();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QPoint origin = widget.mapToGlobal(QPoint(0, 0)) - screen->geometry().topLeft();
    QImage image;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        image = screen->grabWindow(0, origin.x(), origin.y(), widget.width(), widget.height()).toImage();
    if (image.isNull() || image.size() != widget.size() * widget.devicePixelRatio())
        image = widget.grab().toImage();
    return image.convertToFormat(QImage::Format_RGB32);
}

// Where the pictures go: $VANTREL_SCREENSHOTS_DIR (ctest sets it for the x11 tests), else
// screenshots/ in the build folder holding the test program.
inline QString directory()
{
    const QString set = qEnvironmentVariable("VANTREL_SCREENSHOTS_DIR");
    if (!set.isEmpty())
        return set;
    QDir dir(QCoreApplication::applicationDirPath());
    do {
        if (dir.exists(QStringLiteral("CMakeCache.txt")))
            return dir.filePath(QStringLiteral("screenshots"));
    } while (dir.cdUp());
    return QDir::temp().filePath(QStringLiteral("vantrel-screenshots"));
}

// Writes <directory>/<testName>.png and returns its path (empty when it could not be written).
inline QString save(const QImage& image, const QString& testName)
{
    const QString dir = directory();
    QDir().mkpath(dir);
    QString name = testName;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    return image.save(path, "PNG") ? path : QString();
}

// Peak signal-to-noise ratio over R, G and B in dB: infinity for equal pictures, 0 for pictures of
// different sizes.
inline double psnr(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const double dr = qRed(p[col]) - qRed(q[col]);
            const double dg = qGreen(p[col]) - qGreen(q[col]);
            const double db = qBlue(p[col]) - qBlue(q[col]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    const double mse = sum / (3.0 * x.width() * x.height());
    return mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
}

// WCAG relative luminance of an sRGB colour, 0 (black) to 1 (white).
inline double relativeLuminance(const QColor& colour)
{
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor c = colour.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The mean relative luminance of a picture's pixels, 0..1.
inline double meanLuminance(const QImage& image)
{
    if (image.isNull())
        return 0;
    const QImage x = image.convertToFormat(QImage::Format_RGB32);
    double lut[256];
    for (int i = 0; i < 256; ++i) {
        const double c = i / 255.0;
        lut[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += 0.2126 * lut[qRed(p[col])] + 0.7152 * lut[qGreen(p[col])] + 0.0722 * lut[qBlue(p[col])];
    }
    return sum / (double(x.width()) * x.height());
}

// The WCAG contrast ratio of two colours, 1 to 21 (4.5 is the least for body text).
inline double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text of a region of a picture as drawn: its background is the commonest colour, its text the
// colour that stands out most from it (glyphs' cores carry the full colour; anti-aliased edges and
// a frame left inside the region can only raise the figure, never lower it).
struct TextContrast {
    QColor background;
    QColor text;
    double ratio = 1;
};

inline TextContrast measureText(const QImage& region)
{
    TextContrast result;
    if (region.isNull() || region.width() == 0 || region.height() == 0)
        return result;
    const QImage x = region.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            ++counts[p[col] | 0xff000000u];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    result.background = QColor::fromRgb(background);
    result.text = result.background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double r = contrastRatio(result.background, QColor::fromRgb(it.key()));
        if (r > result.ratio) {
            result.ratio = r;
            result.text = QColor::fromRgb(it.key());
        }
    }
    return result;
}

// How far a control's drawing (a check box's box, a button's rim) stands out from what surrounds
// it: the surrounding colour is the commonest in a ring of two pixels around rect, the figure the
// highest contrast of a pixel inside rect against it.
inline TextContrast measureShape(const QImage& picture, const QRect& rect)
{
    TextContrast result;
    const QRect outer = rect.adjusted(-2, -2, 2, 2).intersected(picture.rect());
    const QRect inner = rect.intersected(picture.rect());
    if (inner.isEmpty())
        return result;
    QHash<QRgb, int> ring;
    for (int y = outer.top(); y <= outer.bottom(); ++y)
        for (int x = outer.left(); x <= outer.right(); ++x)
            if (!inner.contains(x, y))
                ++ring[picture.pixel(x, y) | 0xff000000u];
    int most = -1;
    for (auto it = ring.cbegin(); it != ring.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            result.background = QColor::fromRgb(it.key());
        }
    if (most < 0)
        return result;
    result.text = result.background;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const QColor c = QColor::fromRgb(picture.pixel(x, y));
            const double r = contrastRatio(result.background, c);
            if (r > result.ratio) {
                result.ratio = r;
                result.text = c;
            }
        }
    return result;
}

// A text a view shows and where it is drawn, in the coordinates of the view's root.
struct ShownText {
    QWidget* widget = nullptr;
    QString text;
    QRect rect;
};

namespace detail
{

inline QString describe(const QWidget* w)
{
    QStringList path;
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        QString part = QString::fromLatin1(p->metaObject()->className());
        if (!p->objectName().isEmpty())
            part += QLatin1Char('#') + p->objectName();
        path.prepend(part);
        if (p->isWindow())
            break;
    }
    return path.join(QStringLiteral(" > "));
}

// Where a widget draws its text, in its own coordinates (empty when it shows none).
inline QList<std::pair<QString, QRect>> textRects(QWidget* w)
{
    QList<std::pair<QString, QRect>> out;
    QStyle* style = w->style();
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (!label->text().trimmed().isEmpty())
            out.append({label->text(), label->contentsRect()});
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        const int inset = edit->hasFrame() ? 3 : 0;
        if (!edit->text().trimmed().isEmpty() && edit->echoMode() == QLineEdit::Normal)
            out.append({edit->text(), edit->rect().adjusted(inset, inset, -inset, -inset)});
    } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
        if (!check->text().trimmed().isEmpty()) {
            QStyleOptionButton opt;
            opt.initFrom(check);
            opt.text = check->text();
            out.append({check->text(), style->subElementRect(QStyle::SE_CheckBoxContents, &opt, check)});
        }
    } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
        if (!radio->text().trimmed().isEmpty()) {
            QStyleOptionButton opt;
            opt.initFrom(radio);
            opt.text = radio->text();
            out.append({radio->text(), style->subElementRect(QStyle::SE_RadioButtonContents, &opt, radio)});
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        const bool autoRaise = qobject_cast<QToolButton*>(w) && static_cast<QToolButton*>(w)->autoRaise();
        const bool flat = qobject_cast<QPushButton*>(w) && static_cast<QPushButton*>(w)->isFlat();
        const int inset = (autoRaise || flat) ? 0 : 3;
        if (!button->text().trimmed().isEmpty() &&
            !(qobject_cast<QToolButton*>(w) &&
              static_cast<QToolButton*>(w)->toolButtonStyle() == Qt::ToolButtonIconOnly &&
              !static_cast<QToolButton*>(w)->icon().isNull()))
            out.append({button->text(), button->rect().adjusted(inset, inset, -inset, -inset)});
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (!combo->isEditable() && !combo->currentText().trimmed().isEmpty()) {
            QStyleOptionComboBox opt;
            opt.initFrom(combo);
            opt.editable = false;
            opt.currentText = combo->currentText();
            QRect r = style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
            out.append({combo->currentText(), r.adjusted(1, 1, -1, -1)});
        }
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        if (!group->title().trimmed().isEmpty()) {
            QStyleOptionGroupBox opt;
            opt.initFrom(group);
            opt.text = group->title();
            opt.subControls = QStyle::SC_GroupBoxLabel;
            opt.lineWidth = 1;
            opt.features = group->isFlat() ? QStyleOptionFrame::Flat : QStyleOptionFrame::None;
            opt.textAlignment = group->alignment();
            if (group->isCheckable())
                opt.subControls |= QStyle::SC_GroupBoxCheckBox;
            out.append({group->title(),
                        style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, group)});
        }
    } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
        for (int i = 0; i < tabs->count(); ++i)
            if (!tabs->tabText(i).trimmed().isEmpty())
                out.append({tabs->tabText(i), tabs->tabRect(i).adjusted(4, 3, -4, -3)});
    } else if (auto* view = qobject_cast<QAbstractItemView*>(w->parentWidget());
               view && w == view->viewport() && view->model()) {
        // The items a list or a tree draws itself (rows with a widget of their own are walked as
        // widgets).
        QAbstractItemModel* model = view->model();
        QList<QModelIndex> todo{view->rootIndex()};
        int seen = 0;
        while (!todo.isEmpty() && seen < 500) {
            const QModelIndex parent = todo.takeFirst();
            for (int r = 0; r < model->rowCount(parent); ++r)
                for (int c = 0; c < model->columnCount(parent); ++c) {
                    const QModelIndex index = model->index(r, c, parent);
                    ++seen;
                    if (c == 0 && model->hasChildren(index))
                        todo.append(index);
                    const QString text = index.data(Qt::DisplayRole).toString();
                    const QRect rect = view->visualRect(index).intersected(w->rect());
                    if (!text.trimmed().isEmpty() && !rect.isEmpty() && !view->indexWidget(index))
                        out.append({text, rect});
                }
        }
    }
    return out;
}

} // namespace detail

// The boxes of the visible, enabled check boxes and radio buttons below root, in root's
// coordinates.
inline QList<std::pair<QWidget*, QRect>> shownIndicators(QWidget& root)
{
    QList<std::pair<QWidget*, QRect>> out;
    for (QAbstractButton* b : root.findChildren<QAbstractButton*>()) {
        const bool check = qobject_cast<QCheckBox*>(b) != nullptr;
        if ((!check && !qobject_cast<QRadioButton*>(b)) || !b->isVisible() || !b->isEnabled() ||
            !b->isVisibleTo(&root) || b->visibleRegion().isEmpty())
            continue;
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        const QRect r = b->style()->subElementRect(
            check ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &opt, b);
        out.append({b, QRect(b->mapTo(&root, r.topLeft()), r.size())});
    }
    return out;
}

// Every text shown by root and the widgets below it that a user can read (visible, enabled:
// disabled controls are exempt from the contrast rule), clipped to what is visible of each.
inline QList<ShownText> shownTexts(QWidget& root)
{
    QList<ShownText> out;
    QList<QWidget*> widgets{&root};
    widgets += root.findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(&root) && w != &root)
            continue;
        if (!w->isVisible() || !w->isEnabled())
            continue;
        if (w != &root && w->isWindow())
            continue;
        const QRect visible = w->visibleRegion().boundingRect();
        for (const auto& [text, rect] : detail::textRects(w)) {
            const QRect r = rect.intersected(visible);
            if (r.width() < 2 || r.height() < 2)
                continue;
            out.append({w, text, QRect(w->mapTo(&root, r.topLeft()), r.size())});
        }
    }
    return out;
}

// The texts of root whose drawn colour stands out from their background by less than minimum
// (WCAG's 4.5:1 for body text), and the check boxes and radio buttons whose box stands out from
// what surrounds it by less than 3:1 (WCAG's figure for controls), each as a readable line: what,
// where, both colours, the ratio. picture is root's grab (grab(root) when null).
inline QStringList checkLegibility(QWidget& root, double minimum = 4.5, QImage picture = {})
{
    if (picture.isNull())
        picture = grab(root);
    QStringList failures;
    if (picture.isNull())
        return {QStringLiteral("%1: no picture of the window").arg(detail::describe(&root))};
    const qreal dpr = picture.width() / qreal(std::max(1, root.width()));
    for (const ShownText& t : shownTexts(root)) {
        const QRect r(QPoint(int(t.rect.x() * dpr), int(t.rect.y() * dpr)),
                      QSize(int(t.rect.width() * dpr), int(t.rect.height() * dpr)));
        const TextContrast c = measureText(picture.copy(r.intersected(picture.rect())));
        if (c.ratio < minimum)
            failures << QStringLiteral("%1 \"%2\" at %3,%4 %5x%6: text %7 on %8, contrast %9:1 (needs %10:1)")
                            .arg(detail::describe(t.widget), t.text.left(40))
                            .arg(t.rect.x())
                            .arg(t.rect.y())
                            .arg(t.rect.width())
                            .arg(t.rect.height())
                            .arg(c.text.name(), c.background.name())
                            .arg(c.ratio, 0, 'f', 2)
                            .arg(minimum, 0, 'f', 1);
    }
    for (const auto& [widget, rect] : shownIndicators(root)) {
        const QRect r(QPoint(int(rect.x() * dpr), int(rect.y() * dpr)),
                      QSize(int(rect.width() * dpr), int(rect.height() * dpr)));
        const TextContrast c = measureShape(picture, r);
        if (c.ratio < 3.0)
            failures << QStringLiteral("%1: its box at %2,%3 draws %4 on %5, contrast %6:1 (needs 3.0:1)")
                            .arg(detail::describe(widget))
                            .arg(rect.x())
                            .arg(rect.y())
                            .arg(c.text.name(), c.background.name())
                            .arg(c.ratio, 0, 'f', 2);
    }
    return failures;
}

// Qt's own light palette (Fusion's), the other palette every view is checked in.
inline QPalette lightPalette()
{
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion ? fusion->standardPalette() : QPalette();
}

// Fusion itself or a proxy style over it.
inline bool isFusion(const QStyle* style)
{
    if (const auto* proxy = qobject_cast<const QProxyStyle*>(style))
        style = proxy->baseStyle();
    return style && style->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) == 0;
}

// Gives the application a palette (and Fusion) for a scope and puts the previous one back.
class ScopedPalette
{
public:
    explicit ScopedPalette(const QPalette& palette) : m_previous(QApplication::palette())
    {
        if (!isFusion(QApplication::style()))
            QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(palette);
    }
    ~ScopedPalette() { QApplication::setPalette(m_previous); }
    ScopedPalette(const ScopedPalette&) = delete;
    ScopedPalette& operator=(const ScopedPalette&) = delete;

private:
    QPalette m_previous;
};

} // namespace Screenshots
