#pragma once
// The column of layoutRowConstraintWithViews: each widget at its size hint (within its minimum
// and maximum), top space above the first, spacing between neighbours, bottom space below the
// last, every row inset by the leading and trailing space. The spaces may be negative (rows then
// overlap). Height the column does not need goes to the rows that expand vertically, or to the
// last row when none does, since the bottom space pins the last row's lower edge.
#include <QLayout>
#include <QList>
#include <cstdint>

class QLNColumnLayout : public QLayout
{
public:
    QLNColumnLayout(QWidget* parent, int64_t topSpace, int64_t bottomSpace, int64_t spacing,
                    uint64_t leadingSpace, uint64_t trailingSpace);
    ~QLNColumnLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect& rect) override;

    int topSpace() const { return m_top; }
    int bottomSpace() const { return m_bottom; }
    int rowSpacing() const { return m_spacing; }
    int leadingSpace() const { return m_leading; }
    int trailingSpace() const { return m_trailing; }

private:
    QSize columnSize(bool minimum) const;

    QList<QLayoutItem*> m_items;
    int m_top, m_bottom, m_spacing, m_leading, m_trailing;
};
