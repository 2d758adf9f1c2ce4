#pragma once
// Marks the shader transition item, which holds its first frame without a texture of its own.
class QLNShaderTransitionMarker
{
public:
    virtual ~QLNShaderTransitionMarker() = default;
};
