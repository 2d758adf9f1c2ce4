#pragma once
// The bytes of fragment buffer 0 that the application's shader functions read (the std140
// block FragmentBuffer0 of resources/shaders/common.frag.glsl); keep the two in step.
#include <cstdint>

struct QLNFragmentShaderParameters {
    float color[4] = {0, 0, 0, 1}; // solid colour, RGBA 0..1
    // 0 by picture size (BT.709 above 1024x576, else BT.601, as the CPU pixel transfer chooses),
    // 1 BT.601, 2 BT.709, 3 BT.2020.
    int32_t colorMatrix = 0;
    // Deinterlace at full size: the kept field; interlace: which frame gives the even rows
    // (0 the first texture).
    int32_t fieldOrder = 0;
    int32_t reserved[2] = {};
};
static_assert(sizeof(QLNFragmentShaderParameters) == 32, "std140 layout of FragmentBuffer0");
