// Shared by every fragment function of this library (placed before each one).
//
// Bindings: texture0 is the picture (interlace: the frame whose lines become the even rows),
// texture1 the second frame of the interlace functions. FragmentBuffer0 carries the parameters
// below (std140, 32 bytes); a draw that gives none reads zeros. vt_targetSize and
// vt_targetFormat (attachment 0's size in texels and pixel-format number) are set by the
// encoder. Row 0 of every texture is the first row in memory.
precision highp float;
precision highp int;

in vec2 texCoord;
out vec4 fragColor;

uniform sampler2D texture0;
uniform sampler2D texture1;
uniform ivec2 vt_targetSize;
uniform int vt_targetFormat;

layout(std140) uniform FragmentBuffer0 {
    vec4 color;      // solid colour, RGBA 0..1
    int colorMatrix; // 0 by picture size (BT.709 above 1024x576, else BT.601), 1 BT.601, 2 BT.709, 3 BT.2020
    int fieldOrder;  // 0: the even rows are the kept / first field, 1: the odd rows
} parameters;

const int kTargetBGRA8 = 80;

// Nearest source pixel for this fragment, for a picture of `size` pixels.
ivec2 pictureTexel(ivec2 size)
{
    return clamp(ivec2(texCoord * vec2(size)), ivec2(0), size - 1);
}

vec4 fetchClamped(sampler2D s, ivec2 p)
{
    return texelFetch(s, clamp(p, ivec2(0), textureSize(s, 0) - 1), 0);
}

// Kr and Kb of the Y'CbCr matrix.
vec2 lumaCoefficients(ivec2 pictureSize)
{
    int m = parameters.colorMatrix;
    if (m == 0)
        m = pictureSize.x > 1024 || pictureSize.y > 576 ? 2 : 1;
    if (m == 2)
        return vec2(0.2126, 0.0722);
    if (m == 3)
        return vec2(0.2627, 0.0593);
    return vec2(0.299, 0.114);
}

vec3 ypbprToRgb(vec3 ypbpr, vec2 k)
{
    float r = ypbpr.x + 2.0 * (1.0 - k.x) * ypbpr.z;
    float b = ypbpr.x + 2.0 * (1.0 - k.y) * ypbpr.y;
    float g = (ypbpr.x - k.x * r - k.y * b) / (1.0 - k.x - k.y);
    return clamp(vec3(r, g, b), 0.0, 1.0);
}

vec3 rgbToYpbpr(vec3 rgb, vec2 k)
{
    float y = dot(rgb, vec3(k.x, 1.0 - k.x - k.y, k.y));
    return vec3(y, (rgb.b - y) / (2.0 * (1.0 - k.y)), (rgb.r - y) / (2.0 * (1.0 - k.x)));
}

// Video-range code values (Y, Cb, Cr) of 8 and 10 bits <-> Y' 0..1, Pb and Pr -0.5..0.5.
vec3 codes8ToYpbpr(vec3 c)
{
    return vec3((c.x - 16.0) / 219.0, (c.y - 128.0) / 224.0, (c.z - 128.0) / 224.0);
}

vec3 ypbprToCodes8(vec3 v)
{
    return clamp(floor(vec3(16.0 + 219.0 * v.x, 128.0 + 224.0 * v.y, 128.0 + 224.0 * v.z) + 0.5), 0.0, 255.0);
}

vec3 codes10ToYpbpr(vec3 c)
{
    return vec3((c.x - 64.0) / 876.0, (c.y - 512.0) / 896.0, (c.z - 512.0) / 896.0);
}

vec3 ypbprToCodes10(vec3 v)
{
    return clamp(floor(vec3(64.0 + 876.0 * v.x, 512.0 + 896.0 * v.y, 512.0 + 896.0 * v.z) + 0.5), 0.0, 1023.0);
}

// The source pixel of an interlacing draw: even rows from texture0, odd rows from texture1
// (swapped when the odd rows come first).
vec4 interlacedTexel(ivec2 p)
{
    bool first = ((p.y & 1) == 0) == (parameters.fieldOrder == 0);
    return first ? fetchClamped(texture0, p) : fetchClamped(texture1, p);
}

vec4 sourceTexel(ivec2 p, bool interlacing)
{
    return interlacing ? interlacedTexel(p) : fetchClamped(texture0, p);
}

// One '2vuy' pair (Cb Y0 Cr Y1 in memory) for target texel x of row y: chroma is the mean of
// the pair's two pixels. On a BGRA8 target the colour is swapped so that memory gets that order.
vec4 pack2vuy(ivec2 texel, bool interlacing)
{
    ivec2 picture = textureSize(texture0, 0);
    vec2 k = lumaCoefficients(picture);
    int y = clamp(texel.y, 0, picture.y - 1);
    vec3 a = rgbToYpbpr(sourceTexel(ivec2(2 * texel.x, y), interlacing).rgb, k);
    vec3 b = rgbToYpbpr(sourceTexel(ivec2(min(2 * texel.x + 1, picture.x - 1), y), interlacing).rgb, k);
    vec3 c0 = ypbprToCodes8(vec3(a.x, 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)));
    vec3 c1 = ypbprToCodes8(b);
    vec4 bytes = vec4(c0.y, c0.x, c0.z, c1.x) / 255.0;
    return vt_targetFormat == kTargetBGRA8 ? bytes.bgra : bytes;
}

// One 32-bit word of a 'v210' row (three 10-bit samples in R, G, B of an RGB10A2 target) for
// target texel x: words 0..3 of each six-pixel group hold Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 |
// Y4 Cr2 Y5. Pixels past the picture's width are black.
vec4 packV210(ivec2 texel, bool interlacing)
{
    ivec2 picture = textureSize(texture0, 0);
    vec2 k = lumaCoefficients(picture);
    int y = clamp(texel.y, 0, picture.y - 1);
    int group = texel.x / 4;
    int word = texel.x - group * 4;
    vec3 px[6];
    for (int i = 0; i < 6; ++i) {
        int x = group * 6 + i;
        px[i] = x < picture.x ? rgbToYpbpr(sourceTexel(ivec2(x, y), interlacing).rgb, k) : vec3(0.0);
    }
    vec3 pair[3];
    for (int i = 0; i < 3; ++i)
        pair[i] = ypbprToCodes10(vec3(0.0, 0.5 * (px[2 * i].y + px[2 * i + 1].y), 0.5 * (px[2 * i].z + px[2 * i + 1].z)));
    float luma[6];
    for (int i = 0; i < 6; ++i)
        luma[i] = ypbprToCodes10(px[i]).x;
    vec3 s;
    if (word == 0)
        s = vec3(pair[0].y, luma[0], pair[0].z);
    else if (word == 1)
        s = vec3(luma[1], pair[1].y, luma[2]);
    else if (word == 2)
        s = vec3(pair[1].z, luma[3], pair[2].y);
    else
        s = vec3(luma[4], pair[2].z, luma[5]);
    return vec4(s / 1023.0, 0.0);
}

// Rows of the source for deinterlacing: the row this fragment stands for at full height.
int sourceRow(int height)
{
    return clamp(int(texCoord.y * float(height)), 0, height - 1);
}

// The kept field's rows are copied; the other field's rows are the mean of the rows above and
// below (the one that exists at the picture's edges).
vec4 interpolateField(int keptParity)
{
    ivec2 size = textureSize(texture0, 0);
    ivec2 p = ivec2(pictureTexel(size).x, sourceRow(size.y));
    if ((p.y & 1) == keptParity || size.y < 2)
        return texelFetch(texture0, p, 0);
    int above = p.y - 1;
    int below = p.y + 1;
    if (above < 0)
        above = below;
    if (below >= size.y)
        below = above;
    return 0.5 * (texelFetch(texture0, ivec2(p.x, above), 0) + texelFetch(texture0, ivec2(p.x, below), 0));
}

// One field, line-doubled to the target's height (or exact on a half-height target).
vec4 fieldTexel(int parity)
{
    ivec2 size = textureSize(texture0, 0);
    int rows = parity == 0 ? (size.y + 1) / 2 : max(size.y / 2, 1);
    int k = clamp(int(texCoord.y * float(rows)), 0, rows - 1);
    int x = pictureTexel(size).x;
    return texelFetch(texture0, ivec2(x, min(2 * k + parity, size.y - 1)), 0);
}
