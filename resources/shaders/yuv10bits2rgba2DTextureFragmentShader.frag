// A v210 texture (RGB10A2, four words per six pixels) to RGB, one target pixel per picture pixel.
// Both pixels of a pair take its chroma sample.
void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    int group = p.x / 6;
    int i = p.x - group * 6;
    vec3 w0 = floor(fetchClamped(texture0, ivec2(group * 4, p.y)).rgb * 1023.0 + 0.5);
    vec3 w1 = floor(fetchClamped(texture0, ivec2(group * 4 + 1, p.y)).rgb * 1023.0 + 0.5);
    vec3 w2 = floor(fetchClamped(texture0, ivec2(group * 4 + 2, p.y)).rgb * 1023.0 + 0.5);
    vec3 w3 = floor(fetchClamped(texture0, ivec2(group * 4 + 3, p.y)).rgb * 1023.0 + 0.5);
    float luma[6] = float[6](w0.g, w1.r, w1.b, w2.g, w3.r, w3.b);
    float cb[3] = float[3](w0.r, w1.g, w2.b);
    float cr[3] = float[3](w0.b, w2.r, w3.g);
    vec3 codes = vec3(luma[i], cb[i / 2], cr[i / 2]);
    fragColor = vec4(ypbprToRgb(codes10ToYpbpr(codes), lumaCoefficients(vt_targetSize)), 1.0);
}
