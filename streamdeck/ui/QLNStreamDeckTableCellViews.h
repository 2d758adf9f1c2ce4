#pragma once
// The cells of the window's two lists: each draws its row as the list does, with an edit button
// at its right end that hands the cell's page (or action) to the cell's delegate.
#include <QStyledItemDelegate>
#include <functional>
#include <memory>

#include "streamdeck/QLNStreamDeckExport.h"

class QLNStreamDeckAction;
class QLNStreamDeckActionPage;

// A cell with an edit button on the rows for which shown answers yes.
class QLN_STREAMDECK_EXPORT QLNStreamDeckEditButtonCell : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int kButtonSize = 20;
    // The button's rectangle in the list's viewport for a cell's rectangle.
    static QRect buttonRect(const QRect& cell);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

protected:
    virtual bool showsButton(const QModelIndex& index) const = 0;
    // The button was pushed on that row; view is the list's viewport.
    virtual void editButtonPushed(const QModelIndex& index, QWidget* view) = 0;
};

class QLN_STREAMDECK_EXPORT QLNStreamDeckActionPageTableCellViewDelegate
{
public:
    virtual ~QLNStreamDeckActionPageTableCellViewDelegate() = default;
    virtual void editPage(const std::shared_ptr<QLNStreamDeckActionPage>& page) = 0;
};

class QLN_STREAMDECK_EXPORT QLNStreamDeckActionPageTableCellView : public QLNStreamDeckEditButtonCell
{
    Q_OBJECT

public:
    using PageAt = std::function<std::shared_ptr<QLNStreamDeckActionPage>(const QModelIndex&)>;
    QLNStreamDeckActionPageTableCellView(PageAt pageAt, QObject* parent);
    void setDelegate(QLNStreamDeckActionPageTableCellViewDelegate* d) { m_delegate = d; }

protected:
    bool showsButton(const QModelIndex& index) const override;
    void editButtonPushed(const QModelIndex& index, QWidget* view) override;

private:
    PageAt m_pageAt;
    QLNStreamDeckActionPageTableCellViewDelegate* m_delegate = nullptr;
};

class QLN_STREAMDECK_EXPORT QLNStreamDeckActionTableCellViewDelegate
{
public:
    virtual ~QLNStreamDeckActionTableCellViewDelegate() = default;
    virtual void editAction(const std::shared_ptr<QLNStreamDeckAction>& action, QWidget* fromView) = 0;
};

class QLN_STREAMDECK_EXPORT QLNStreamDeckActionTableCellView : public QLNStreamDeckEditButtonCell
{
    Q_OBJECT

public:
    using ActionAt = std::function<std::shared_ptr<QLNStreamDeckAction>(const QModelIndex&)>;
    QLNStreamDeckActionTableCellView(ActionAt actionAt, QObject* parent);
    void setDelegate(QLNStreamDeckActionTableCellViewDelegate* d) { m_delegate = d; }

protected:
    // Only the user's own actions can be edited.
    bool showsButton(const QModelIndex& index) const override;
    void editButtonPushed(const QModelIndex& index, QWidget* view) override;

private:
    ActionAt m_actionAt;
    QLNStreamDeckActionTableCellViewDelegate* m_delegate = nullptr;
};
