// The first field (rows 0, 2, 4 ...) of a picture into a target of its width and half its height,
// converted to RGB by the source's layout: FragmentBuffer1's first int is 0 for 8-bit BGRA, 1 for
// packed 8-bit 4:2:2 (one texel per pixel pair, bytes Cb Y0 Cr Y1), 2 for v210 (RGB10A2, four
// words per six pixels). Both pixels of a pair take its chroma sample.
layout(std140) uniform FragmentBuffer1 {
    int code;
} source;

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    int row = 2 * p.y;
    ivec2 size = textureSize(texture0, 0);
    if (source.code == 1) {
        ivec2 picture = ivec2(size.x * 2, size.y);
        vec4 t = floor(fetchClamped(texture0, ivec2(p.x / 2, row)) * 255.0 + 0.5);
        float y = (p.x & 1) == 0 ? t.g : t.a;
        fragColor = vec4(ypbprToRgb(codes8ToYpbpr(vec3(y, t.r, t.b)), lumaCoefficients(picture)), 1.0);
    } else if (source.code == 2) {
        int group = p.x / 6;
        int i = p.x - group * 6;
        vec3 w0 = floor(fetchClamped(texture0, ivec2(group * 4, row)).rgb * 1023.0 + 0.5);
        vec3 w1 = floor(fetchClamped(texture0, ivec2(group * 4 + 1, row)).rgb * 1023.0 + 0.5);
        vec3 w2 = floor(fetchClamped(texture0, ivec2(group * 4 + 2, row)).rgb * 1023.0 + 0.5);
        vec3 w3 = floor(fetchClamped(texture0, ivec2(group * 4 + 3, row)).rgb * 1023.0 + 0.5);
        float luma[6] = float[6](w0.g, w1.r, w1.b, w2.g, w3.r, w3.b);
        float cb[3] = float[3](w0.r, w1.g, w2.b);
        float cr[3] = float[3](w0.b, w2.r, w3.g);
        vec3 codes = vec3(luma[i], cb[i / 2], cr[i / 2]);
        ivec2 picture = ivec2(vt_targetSize.x, size.y);
        fragColor = vec4(ypbprToRgb(codes10ToYpbpr(codes), lumaCoefficients(picture)), 1.0);
    } else {
        fragColor = fetchClamped(texture0, ivec2(p.x, row));
    }
}
