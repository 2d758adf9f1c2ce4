#pragma once
// A button that draws the thumbnail of a viewer layout: each pod a filled rectangle, in the accent
// colour when the button is checked.
#include <QAbstractButton>
#include <QVariant>

namespace app
{

class PodsLayoutRepresentationButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit PodsLayoutRepresentationButton(QWidget* parent = nullptr);

    QVariantMap podsLayoutDictRepresentation() const { return m_dict; }
    void setPodsLayoutDictRepresentation(const QVariantMap& d);

    // The pods of d in rect (top-left origin); nothing for an empty d.
    static void drawLayout(QPainter& painter, const QRectF& rect, const QVariantMap& d, bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    QSize sizeHint() const override { return QSize(40, 30); }

private:
    QVariantMap m_dict;
};

} // namespace app
