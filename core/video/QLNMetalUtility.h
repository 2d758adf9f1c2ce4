#pragma once
// Texts for logs of the platform's blend factors, blend operations and sampler filters (their
// numbers as the platform defines them).
#include <QString>
#include <cstdint>

class QLNMetalUtility
{
public:
    static QString stringFromMTLBlendFactor(uint64_t factor);
    static QString stringFromMTLBlendOperation(uint64_t operation);
    static QString stringFromMTLSamplerMinMagFilter(uint64_t filter);
    static QString stringFromMTLSamplerMipFilter(uint64_t filter);
};
