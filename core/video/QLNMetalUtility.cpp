/*
 * Turns numeric blend factors, blend operations and sampler filters into readable text. Three of
 * the functions index a constant table by the number and one uses a switch; a number outside the
 * known range gives an "Invalid" text instead of an error, so a log line can take any input.
 */
#include "core/video/QLNMetalUtility.h"

#include <array>

QString QLNMetalUtility::stringFromMTLBlendFactor(uint64_t factor)
{
    // The position in the table is the enum's number, so the order must not change: 0 is "Zero", 4
    // is "Source Alpha" and 18, the last, is "One Minus Source 1 Alpha".
    static const std::array<const char*, 19> names = {"Zero",
                                                      "One",
                                                      "Source Color",
                                                      "One Minus Source Color",
                                                      "Source Alpha",
                                                      "One Minus Source Alpha",
                                                      "Destination Color",
                                                      "One Minus Destination Color",
                                                      "Destination Alpha",
                                                      "One Minus Destination Alpha",
                                                      "Source Alpha Saturated",
                                                      "Blend Color",
                                                      "One Minus Blend Color",
                                                      "Blend Alpha",
                                                      "One Minus Blend Alpha",
                                                      "Source 1 Color",
                                                      "One Minus Source 1 Color",
                                                      "Source 1 Alpha",
                                                      "One Minus Source 1 Alpha"};
    // The factor is unsigned, so this one comparison covers both ends: 19 is refused, and a
    // negative number converted to uint64_t is huge and refused too.
    return factor < names.size() ? QString::fromLatin1(names[factor])
                                 : QStringLiteral("Invalid Blend Factor");
}

QString QLNMetalUtility::stringFromMTLBlendOperation(uint64_t operation)
{
    // Indexed by the operation's number as well: 0 gives "Add", 4 gives "Max", and 5 is already
    // out of range.
    static const std::array<const char*, 5> names = {"Add", "Substract", "Reverse Substract", "Min", "Max"};
    return operation < names.size() ? QString::fromLatin1(names[operation])
                                    : QStringLiteral("Invalid Blend Opeartion");
}

QString QLNMetalUtility::stringFromMTLSamplerMinMagFilter(uint64_t filter)
{
    switch (filter) {
    case 0:
        return QStringLiteral("Nearest");
    case 1:
        return QStringLiteral("Linear");
    default:
        return QStringLiteral("Invalid Sampler Min Mag Filter");
    }
}

QString QLNMetalUtility::stringFromMTLSamplerMipFilter(uint64_t filter)
{
    // Here 0 means that mipmaps are not used, so nearest is 1 and linear is 2, one higher than in
    // the min/mag filter.
    static const std::array<const char*, 3> names = {"Not MipMapped", "Mip Nearest", "Mip Linear"};
    return filter < names.size() ? QString::fromLatin1(names[filter]) : QStringLiteral("Invalid Mip Filter");
}
