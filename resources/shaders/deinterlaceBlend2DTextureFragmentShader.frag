// The mean of the two fields: each row pair averaged, at the target height.
void main()
{
    ivec2 size = textureSize(texture0, 0);
    int rows = max(size.y / 2, 1);
    int k = clamp(int(texCoord.y * float(rows)), 0, rows - 1);
    int x = pictureTexel(size).x;
    fragColor = 0.5 * (fetchClamped(texture0, ivec2(x, 2 * k)) + fetchClamped(texture0, ivec2(x, 2 * k + 1)));
}
