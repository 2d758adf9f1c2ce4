/*
 * A base cell draws the bezel, and subclasses generated by a macro add a number on top.
 * drawWithFrame() goes through the virtual drawBezelWithFrame(), so a numbered cell runs the base
 * bezel first and its label second. The base code asks isSubclassCell() whether it may use the on
 * fill. A button built without a cell gets a plain base one.
 */
#pragma once
// Rounded dark button cells; the numbered ones label the channel-count buttons of the meters.
#include "app/widgets/QLNButtonCell.h"

class QLNRoundedButtonCell : public QLNButtonCell
{
public:
    QLNRoundedButtonCell();
    QColor backgroundColorOffState() const { return m_off; }
    QColor backgroundColorOnState() const { return m_on; }
    QColor strokeColor() const { return m_stroke; }
    // An override that still wants the bezel has to call this version itself, as the numbered
    // cells do.
    virtual void drawBezelWithFrame(QPainter& painter, const QRectF& frame, QWidget* view);
    void drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override
    {
        drawBezelWithFrame(painter, frame, view);
    }

protected:
    // A base cell always draws its off look; only the subclasses show the on state.
    virtual bool isSubclassCell() const { return false; }
    // Paints over whatever the frame already holds, so the bezel must come first.
    void drawNumberLabel(QPainter& painter, const QRectF& frame, const QString& number) const;

private:
    // Set in the constructor and private, so subclasses read them through the getters.
    QColor m_off, m_on, m_stroke;
};

// N is pasted into the names and also becomes the text, so it must be a bare number: 16 gives
// QLN16VuMetersRoundedButtonCell, draw16VuMetersWithFrame() and the label 16.
#define QLN_VU_ROUNDED_CELL(N)                                                                               \
    class QLN##N##VuMetersRoundedButtonCell : public QLNRoundedButtonCell                                    \
    {                                                                                                        \
    public:                                                                                                  \
        void drawBezelWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override              \
        {                                                                                                    \
            QLNRoundedButtonCell::drawBezelWithFrame(painter, frame, view);                                  \
            draw##N##VuMetersWithFrame(painter, frame);                                                      \
        }                                                                                                    \
        void draw##N##VuMetersWithFrame(QPainter& painter, const QRectF& frame)                              \
        {                                                                                                    \
            drawNumberLabel(painter, frame, QStringLiteral(#N));                                             \
        }                                                                                                    \
                                                                                                             \
    protected:                                                                                               \
        bool isSubclassCell() const override { return true; }                                                \
    };

QLN_VU_ROUNDED_CELL(2)
QLN_VU_ROUNDED_CELL(4)
QLN_VU_ROUNDED_CELL(8)
QLN_VU_ROUNDED_CELL(16)
QLN_VU_ROUNDED_CELL(32)
QLN_VU_ROUNDED_CELL(64)
#undef QLN_VU_ROUNDED_CELL

class QLNRoundedButton : public QLNCellButton
{
    Q_OBJECT

public:
    explicit QLNRoundedButton(QWidget* parent = nullptr);
    // Takes over the cell and passes it on to QLNCellButton; the parameter type admits rounded
    // cells only.
    explicit QLNRoundedButton(std::unique_ptr<QLNRoundedButtonCell> cell, QWidget* parent = nullptr);
    // Makes a new cell on each call, so two buttons never share one state.
    static std::unique_ptr<QLNRoundedButtonCell> cellClass()
    {
        return std::make_unique<QLNRoundedButtonCell>();
    }
};
