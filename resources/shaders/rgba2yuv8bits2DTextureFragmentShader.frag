// RGB to packed 8-bit 4:2:2 (2vuy): one target texel per pixel pair.
void main()
{
    fragColor = pack2vuy(ivec2(gl_FragCoord.xy), false);
}
