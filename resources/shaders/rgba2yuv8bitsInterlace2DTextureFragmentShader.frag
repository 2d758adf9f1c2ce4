// RGB to 2vuy while weaving two frames (even rows from texture0, odd rows from texture1).
void main()
{
    fragColor = pack2vuy(ivec2(gl_FragCoord.xy), true);
}
