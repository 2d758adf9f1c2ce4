#pragma once
// The resize and rotate cursors of direct-manipulation editing, each made once from the image
// "cursors/<name>.png" among the application's resources, hot spot (8, 8), and kept until the
// process ends. A missing image gives the closest standard cursor instead (and a warning).
// Main thread only (cursors need the GUI application).
#include <QCursor>
#include <QString>

const QCursor& myResizeDiagonalDown();
const QCursor& myResizeDiagonalUp();
const QCursor& myResizeHeight();
const QCursor& myResizeWidth();
const QCursor& myRotateTopLeft();
const QCursor& myRotateTopMiddle();
const QCursor& myRotateTopRight();
const QCursor& myRotateMiddleLeft();
const QCursor& myRotateMiddleRight();
const QCursor& myRotateBottomLeft();
const QCursor& myRotateBottomMiddle();
const QCursor& myRotateBottomRight();

// The path of a cursor image of that name ("CursorResizeWidth"), empty when there is none.
QString cursorImagePath(const QString& name);
