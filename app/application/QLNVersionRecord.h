#pragma once
// A release version as the release check reads it ("3.1", "3.1b4", "3.1.2b4"), with the order
// of releases and betas.
#include <QString>
#include <cstdint>
#include <optional>

struct QLNVersionRecord {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    int32_t betaNumber = 0;
    bool isBeta = false;
    QString text;

    // Components beyond the third are ignored; a component that is not numeric reads 0.
    static QLNVersionRecord fromString(const QString& text);
    // As fromString, but none when a number is larger than the bound: a peer's answer may not
    // make a version beyond any real one.
    static std::optional<QLNVersionRecord> fromStringBounded(const QString& text);
    static constexpr int32_t kMaxComponent = 999999;

    // Numbers first; at equal numbers a release is later than a beta, of two betas the higher
    // beta number.
    bool isLaterThan(const QLNVersionRecord& other) const;
};
