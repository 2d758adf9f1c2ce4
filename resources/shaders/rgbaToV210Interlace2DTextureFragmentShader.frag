// RGB to v210 while weaving two frames (even rows from texture0, odd rows from texture1).
void main()
{
    fragColor = packV210(ivec2(gl_FragCoord.xy), true);
}
