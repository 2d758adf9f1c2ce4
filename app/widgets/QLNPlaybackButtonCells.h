#pragma once
// Transport button cells drawn as symbols: play, pause and rewind, in their on colour when the
// cell is on, dark grey otherwise, faded when disabled.
#include "app/widgets/QLNButtonCell.h"

class QLNPlaybackButtonCell : public QLNButtonCell
{
public:
    void drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    // The symbol's square inside a frame (Qt coordinates) and its fill colour.
    QRectF symbolRect(const QRectF& frame) const;
    QColor fillColour() const;
    virtual QColor onColour() const = 0;

protected:
    virtual bool centresHorizontally() const { return true; }
    virtual void drawSymbol(QPainter& painter, const QRectF& square) = 0;
};

class QLNPlaybackPlayButtonCell : public QLNPlaybackButtonCell
{
public:
    QColor onColour() const override { return QColor::fromRgbF(41 / 255.f, 175 / 255.f, 36 / 255.f); }

protected:
    void drawSymbol(QPainter& painter, const QRectF& square) override;
};

class QLNPlaybackPauseButtonCell : public QLNPlaybackButtonCell
{
public:
    QColor onColour() const override { return QColor::fromRgbF(1, 0.41f, 0.114f); }

protected:
    bool centresHorizontally() const override { return false; }
    void drawSymbol(QPainter& painter, const QRectF& square) override;
};

class QLNPlaybackRewindButtonCell : public QLNPlaybackButtonCell
{
public:
    QColor onColour() const override { return QColor::fromRgbF(90 / 255.f, 180 / 255.f, 250 / 255.f); }

protected:
    void drawSymbol(QPainter& painter, const QRectF& square) override;
};
