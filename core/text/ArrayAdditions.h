#pragma once
// Small list operations that the platform's arrays offer (QVariantList, QStringList, any QList).
#include <QList>
#include <algorithm>

template <class T> QList<T> reversedArray(const QList<T>& list)
{
    QList<T> out(list.crbegin(), list.crend());
    return out;
}

// A copy without every element equal to `object`.
template <class T> QList<T> arrayByRemovingObject(const QList<T>& list, const T& object)
{
    QList<T> out;
    out.reserve(list.size());
    std::copy_if(list.cbegin(), list.cend(), std::back_inserter(out),
                 [&](const T& e) { return !(e == object); });
    return out;
}

// `object` `count` times; empty for a count of 0 or less.
template <class T> QList<T> myMutableArrayWithObject(const T& object, qsizetype count)
{
    return count > 0 ? QList<T>(count, object) : QList<T>();
}
