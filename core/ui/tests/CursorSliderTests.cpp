// The shared cursors from the image resources, and the slider's animated value.
#include "core/ui/CursorAdditions.h"
#include "core/ui/SliderAdditions.h"

#include <QPointer>
#include <gtest/gtest.h>

TEST(CursorAdditions, EachCursorIsOneSharedObjectFromItsImage)
{
    const struct {
        const QCursor& (*cursor)();
        const char* image;
    } cursors[] = {
        {myResizeDiagonalDown, "CursorResizeDiagonalDown"},
        {myResizeDiagonalUp, "CursorResizeDiagonalUp"},
        {myResizeHeight, "CursorResizeHeight"},
        {myResizeWidth, "CursorResizeWidth"},
        {myRotateTopLeft, "CursorRotateTopLeft"},
        {myRotateTopMiddle, "CursorRotateTopMiddle"},
        {myRotateTopRight, "CursorRotateTopRight"},
        {myRotateMiddleLeft, "CursorRotateMiddleLeft"},
        {myRotateMiddleRight, "CursorRotateMiddleRight"},
        {myRotateBottomLeft, "CursorRotateBottomLeft"},
        {myRotateBottomMiddle, "CursorRotateBottomMiddle"},
        {myRotateBottomRight, "CursorRotateBottomRight"},
    };
    // Collects the address behind each function. Two functions handing out the same object would
    // leave fewer than 12 entries, which the size check after the loop catches.
    QSet<const QCursor*> seen;
    for (const auto& c : cursors) {
        EXPECT_FALSE(cursorImagePath(QString::fromLatin1(c.image)).isEmpty()) << c.image;
        const QCursor& cursor = c.cursor();
        // The functions return references, so equal addresses from two calls show that the cursor
        // is built once and then reused.
        EXPECT_EQ(&cursor, &c.cursor()) << c.image;
        EXPECT_EQ(cursor.shape(), Qt::BitmapCursor) << c.image;
        EXPECT_EQ(cursor.hotSpot(), QPoint(8, 8)) << c.image;
        // Full opacity at (8, 8) means the point that clicks is part of the visible drawing, not
        // of its transparent surroundings.
        EXPECT_EQ(cursor.pixmap().toImage().pixelColor(8, 8).alpha(), 255)
            << c.image << ": hot spot on the drawing";
        seen.insert(&cursor);
    }
    EXPECT_EQ(seen.size(), 12);
    // An unknown name has to give an empty path, otherwise the non-empty checks in the loop would
    // prove nothing.
    EXPECT_TRUE(cursorImagePath(QStringLiteral("CursorNoSuchImage")).isEmpty());
}

TEST(SliderAdditions, DefaultAnimationOnlyForFloatValue)
{
    const auto animation = defaultAnimationForKey(QStringLiteral("floatValue"));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->propertyName(), QByteArray("value"));
    EXPECT_EQ(animation->duration(), kSliderDefaultAnimationMilliseconds);
    EXPECT_EQ(defaultAnimationForKey(QStringLiteral("doubleValue")), nullptr);
    EXPECT_EQ(defaultAnimationForKey(QString()), nullptr);
}

TEST(SliderAdditions, AnimatorMovesTheValueAndANewValueReplacesTheRunningOne)
{
    QSlider slider;
    slider.setRange(0, 100);
    slider.setValue(10);
    // QPointer turns null if the animation object is deleted, so the checks below can look at it
    // without touching freed memory.
    QPointer<QPropertyAnimation> first = animateFloatValue(&slider, 50);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state(), QAbstractAnimation::Running);
    EXPECT_EQ(first->targetObject(), &slider);

    QPointer<QPropertyAnimation> second = animateFloatValue(&slider, 80.4);
    // Starting the second animation may delete the first or merely stop it; both count as
    // replaced.
    EXPECT_TRUE(!first || first->state() == QAbstractAnimation::Stopped);
    ASSERT_TRUE(second);
    // The replacement starts from where the slider stands now, not from the first animation's
    // target of 50.
    EXPECT_EQ(second->startValue().toInt(), slider.value());
    // Reaching the end may also delete the animation, so only the slider is read after this. Its
    // value is an integer, hence 80 for a target of 80.4.
    second->setCurrentTime(second->duration()); // jump to the end rather than wait
    EXPECT_EQ(slider.value(), 80);
}
