// A vertical [1 2 1] / 4 filter over the frame (edges mirrored), which removes the combing of
// both fields at the cost of vertical detail.
void main()
{
    ivec2 size = textureSize(texture0, 0);
    ivec2 p = ivec2(pictureTexel(size).x, sourceRow(size.y));
    int above = p.y > 0 ? p.y - 1 : min(1, size.y - 1);
    int below = p.y + 1 < size.y ? p.y + 1 : max(0, size.y - 2);
    fragColor = 0.25 * (texelFetch(texture0, ivec2(p.x, above), 0) + 2.0 * texelFetch(texture0, p, 0) +
                        texelFetch(texture0, ivec2(p.x, below), 0));
}
