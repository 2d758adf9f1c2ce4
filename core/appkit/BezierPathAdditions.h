#pragma once
// Paths for drawing: conversion of a path's elements into a closed QPainterPath, and regular
// polygons on the unit circle. Stateless, any thread.
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <array>
#include <optional>

// One element of a path as documents describe it. Points used: move and line 1, quadratic curve 2
// (control, end), cubic curve 3 (two controls, end), close none.
struct BezierPathElement {
    enum Type { MoveTo, LineTo, CurveTo, ClosePath, QuadraticCurveTo };
    Type type = MoveTo;
    std::array<QPointF, 3> points{};
};

// None for no elements; the 25 × 25 rectangle at the origin when any used coordinate is not a
// number; otherwise the elements in order with the last subpath closed unless a close ended it.
std::optional<QPainterPath> copyQuartzPath(const QList<BezierPathElement>& elements);
std::optional<QPainterPath> copyQuartzPath(const QPainterPath& path);

// Moves to (1, 0), lines to (cos 2πk/n, sin 2πk/n) for k = 1..n-1 in single precision, closes.
// n of 1 or less gives the move and close alone; n above 10000 is taken as 10000.
QPainterPath bezierPathForRegularPolygon(int corners);
