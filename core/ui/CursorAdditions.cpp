/*
 * Keeps one lazily built cursor per accessor function and hands out a reference to it. The macro
 * stamps out the accessors, each with its own static pointer, and passes that pointer by reference
 * to sharedCursor, which fills it on the first call and merely dereferences it afterwards. The
 * image path comes from cursorImagePath, and a standard Qt shape stands in when no image can be
 * loaded.
 */
#include "core/ui/CursorAdditions.h"

#include <QPixmap>
#include <QtGlobal>

#include "platform/foundation/Resources.h"

namespace
{

// Made once and never destroyed: a cursor torn down after the application would outlive the
// pixmap machinery it was made with.
const QCursor& sharedCursor(const QCursor*& slot, const char* name, Qt::CursorShape fallback)
{
    // The fallback is stored in the slot as well, so a missing image is looked up and warned about
    // once per cursor, not on each call.
    if (!slot) {
        const QString imageName = QString::fromLatin1(name);
        const QString path = cursorImagePath(imageName);
        const QPixmap pixmap(path);
        // An empty path means the resource was not found; a null pixmap also catches a file that
        // exists but cannot be decoded.
        if (path.isEmpty() || pixmap.isNull()) {
            qWarning("No cursor image \"%s\" among the application's resources", name);
            slot = new QCursor(fallback);
        } else {
            slot = new QCursor(pixmap, 8, 8);
        }
    }
    return *slot;
}

} // namespace

QString cursorImagePath(const QString& name)
{
    return pathForResource(QStringLiteral("cursors/%1.png").arg(name));
}

// The static must sit inside the generated function: one shared pointer would give all accessors
// whichever cursor was made first.
#define VANTREL_CURSOR(function, name, fallback)                                                             \
    const QCursor& function()                                                                                \
    {                                                                                                        \
        static const QCursor* cursor = nullptr;                                                              \
        return sharedCursor(cursor, name, fallback);                                                         \
    }

// Qt has no standard rotate shape, so the rotate cursors fall back to a cross.
VANTREL_CURSOR(myResizeDiagonalDown, "CursorResizeDiagonalDown", Qt::SizeFDiagCursor)
VANTREL_CURSOR(myResizeDiagonalUp, "CursorResizeDiagonalUp", Qt::SizeBDiagCursor)
VANTREL_CURSOR(myResizeHeight, "CursorResizeHeight", Qt::SizeVerCursor)
VANTREL_CURSOR(myResizeWidth, "CursorResizeWidth", Qt::SizeHorCursor)
VANTREL_CURSOR(myRotateTopLeft, "CursorRotateTopLeft", Qt::CrossCursor)
VANTREL_CURSOR(myRotateTopMiddle, "CursorRotateTopMiddle", Qt::CrossCursor)
VANTREL_CURSOR(myRotateTopRight, "CursorRotateTopRight", Qt::CrossCursor)
VANTREL_CURSOR(myRotateMiddleLeft, "CursorRotateMiddleLeft", Qt::CrossCursor)
VANTREL_CURSOR(myRotateMiddleRight, "CursorRotateMiddleRight", Qt::CrossCursor)
VANTREL_CURSOR(myRotateBottomLeft, "CursorRotateBottomLeft", Qt::CrossCursor)
VANTREL_CURSOR(myRotateBottomMiddle, "CursorRotateBottomMiddle", Qt::CrossCursor)
VANTREL_CURSOR(myRotateBottomRight, "CursorRotateBottomRight", Qt::CrossCursor)

#undef VANTREL_CURSOR
