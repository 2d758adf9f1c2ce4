// RGB to v210: one RGB10A2 target texel per 32-bit word.
void main()
{
    fragColor = packV210(ivec2(gl_FragCoord.xy), false);
}
