#pragma once
// The look of the timecode entry: the leading run of zeros and separators ("00:00:1") is drawn
// faint, so the digits typed so far stand out.
#include <QColor>
#include <QString>
#include <QVariant>
#include <optional>

class TimeCodeNavigationFormatter
{
public:
    // A text split into its faint leading run and the rest.
    struct AttributedString {
        QString string;
        qsizetype dimmedLength = 0;
        QColor foreground;
        QColor dimmedForeground;
        // Rich text for a label.
        QString html() const;
    };

    // Text as it is, none for anything else.
    std::optional<QString> stringForObjectValue(const QVariant& value) const;
    std::optional<QVariant> getObjectValue(const QString& string) const { return QVariant(string); }
    // value: text, a number (shown empty) or a time value (its text); the dimmed run takes the
    // foreground at alpha 0.3.
    AttributedString attributedStringForObjectValue(const QVariant& value, const QColor& foreground) const;
    static qsizetype leadingDimmedLength(const QString& text);
};
