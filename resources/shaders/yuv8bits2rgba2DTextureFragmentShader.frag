// A packed 4:2:2 texture (one texel per pixel pair, bytes Cb Y0 Cr Y1) to RGB. Both pixels of a
// pair take its chroma sample.
void main()
{
    ivec2 size = textureSize(texture0, 0);
    ivec2 picture = ivec2(size.x * 2, size.y);
    ivec2 p = pictureTexel(picture);
    vec4 t = floor(texelFetch(texture0, ivec2(p.x / 2, p.y), 0) * 255.0 + 0.5);
    float y = (p.x & 1) == 0 ? t.g : t.a;
    fragColor = vec4(ypbprToRgb(codes8ToYpbpr(vec3(y, t.r, t.b)), lumaCoefficients(picture)), 1.0);
}
