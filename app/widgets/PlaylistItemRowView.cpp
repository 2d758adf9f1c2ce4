/*
 * Stores each state, repaints the row and hands the state to the columns by method name, so the
 * column classes need no common base.
 */
#include "app/widgets/PlaylistItemRowView.h"

#include <QMetaMethod>

void PlaylistItemRowView::addColumnView(QWidget* view)
{
    if (!view || m_columns.contains(view))
        return;
    // A view taken from another parent is hidden by this call until it is shown again.
    view->setParent(this);
    m_columns.append(view);
}

void PlaylistItemRowView::setSelected(bool selected)
{
    m_selected = selected;
    update();
    passOn("setSelected(bool)", selected);
}

void PlaylistItemRowView::setEmphasized(bool emphasized)
{
    m_emphasized = emphasized;
    update();
    passOn("setEmphasized(bool)", emphasized);
}

void PlaylistItemRowView::passOn(const char* method, bool value)
{
    for (QWidget* column : m_columns) {
        const QMetaObject* meta = column->metaObject();
        // Gives -1 for a column without such a slot or invokable method, which is then passed
        // over.
        const int at = meta->indexOfMethod(QMetaObject::normalizedSignature(method).constData());
        if (at >= 0)
            meta->method(at).invoke(column, Qt::DirectConnection, Q_ARG(bool, value));
    }
}
