// Two frames woven into one: even rows from texture0, odd rows from texture1.
void main()
{
    fragColor = interlacedTexel(pictureTexel(textureSize(texture0, 0)));
}
