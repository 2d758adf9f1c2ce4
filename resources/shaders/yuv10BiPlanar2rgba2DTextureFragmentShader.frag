// A 10-bit Y'CbCr picture in planes to RGB, one target pixel per picture pixel: texture0 the luma
// (R16), texture1 the chroma (RG16, Cb and Cr) or, with three planes, texture1 Cb and texture2 Cr
// (R16 each). The chroma planes' sizes give the subsampling. FragmentBuffer1: the plane count, the
// multiplier that brings a sample to the top of its 16 bits (1 when it is there already, 64 for
// samples in the low 10 bits) and whether the codes are full range.
uniform sampler2D texture2;

layout(std140) uniform FragmentBuffer1 {
    int planes;
    int multiplier;
    int fullRange;
} planar;

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 lumaSize = textureSize(texture0, 0);
    ivec2 chromaSize = textureSize(texture1, 0);
    ivec2 c = clamp(p * chromaSize / lumaSize, ivec2(0), chromaSize - 1);
    vec2 chroma = planar.planes >= 3 ? vec2(fetchClamped(texture1, c).r, fetchClamped(texture2, c).r)
                                     : fetchClamped(texture1, c).rg;
    float toCodes = 65535.0 * float(max(planar.multiplier, 1)) / 64.0;
    vec3 codes = floor(vec3(fetchClamped(texture0, p).r, chroma) * toCodes + 0.5);
    vec3 ypbpr = planar.fullRange != 0 ? vec3(codes.x / 1023.0, (codes.yz - 512.0) / 1023.0)
                                       : codes10ToYpbpr(codes);
    fragColor = vec4(ypbprToRgb(ypbpr, lumaCoefficients(lumaSize)), 1.0);
}
