// The texture unchanged (nearest pixel when the target has another size).
void main()
{
    fragColor = texelFetch(texture0, pictureTexel(textureSize(texture0, 0)), 0);
}
