/*
 * A dark menu is marked by one child object, found by its object name, so the mark lives and dies
 * with the menu. That child listens for aboutToShow and reapplies the palette through makeDark,
 * which also gives submenus their own marks.
 */
#include "app/windows/MenuDarkAdditions.h"

#include "platform/appkit/QLNDarkAppearance.h"

#include <QAction>
#include <QMenu>

namespace
{
const char* const kMakerName = "NSMenuDarkMaker";

NSMenuDarkMaker* makerOf(const QMenu* menu)
{
    // Direct children only: a submenu can be a child of this menu, and its maker must not count as
    // this menu's.
    return menu ? menu->findChild<NSMenuDarkMaker*>(QLatin1String(kMakerName), Qt::FindDirectChildrenOnly)
                : nullptr;
}
} // namespace

NSMenuDarkMaker::NSMenuDarkMaker(QMenu* menu) : QObject(menu), m_menu(menu)
{
    setObjectName(QLatin1String(kMakerName));
    connect(menu, &QMenu::aboutToShow, this, &NSMenuDarkMaker::beginTracking);
}

NSMenuDarkMaker::~NSMenuDarkMaker() = default;

void NSMenuDarkMaker::beginTracking()
{
    makeDark(m_menu);
}

void setDark(QMenu* menu, bool dark)
{
    if (!menu)
        return;
    NSMenuDarkMaker* maker = makerOf(menu);
    if (dark && !maker) {
        new NSMenuDarkMaker(menu);
        // The maker acts only at the next opening.
        makeDark(menu);
    } else if (!dark && maker) {
        delete maker;
    }
}

bool isDark(const QMenu* menu)
{
    return makerOf(menu) != nullptr;
}

void makeDark(QMenu* menu)
{
    if (!menu)
        return;
    const QPalette dark = QLNDarkAppearance::palette();
    if (menu->palette() != dark)
        menu->setPalette(dark);
    for (QAction* item : menu->actions())
        if (QMenu* sub = item->menu()) {
            // A submenu opens on its own: it must be dark then too.
            if (!isDark(sub))
                new NSMenuDarkMaker(sub);
            makeDark(sub);
        }
}
