// The image kernel "Deinterlace": the input image and one number, the method, as the CPU form
// of the kernel defines it:
//   0  field blend: each row becomes (row above + 2 × row + row below) / 4, edges mirrored;
//   1  line doubling of the top field: rows 2k and 2k + 1 both take row 2k;
//   2  line doubling of the bottom field: both take row 2k + 1 (the last odd row at the bottom).
// It reads neighbouring rows, so it samples the image rather than working per pixel.
// Bindings: texture0 the image, FragmentBuffer0 the number; texCoord from the default library's
// pass-through vertex function; the target has the image's size.
precision highp float;
precision highp int;

in vec2 texCoord;
out vec4 fragColor;

uniform sampler2D texture0;

layout(std140) uniform FragmentBuffer0 {
    float method;
} arguments;

void main()
{
    ivec2 size = textureSize(texture0, 0);
    ivec2 p = clamp(ivec2(texCoord * vec2(size)), ivec2(0), size - 1);
    int method = int(arguments.method + 0.5);
    if (method == 1 || method == 2) {
        int field = method - 1;
        int lastOfField = ((size.y - 1) & 1) == field ? size.y - 1 : max(0, size.y - 2);
        fragColor = texelFetch(texture0, ivec2(p.x, min((p.y & ~1) + field, lastOfField)), 0);
        return;
    }
    int above = p.y > 0 ? p.y - 1 : min(1, size.y - 1);
    int below = p.y + 1 < size.y ? p.y + 1 : max(0, size.y - 2);
    fragColor = 0.25 * (texelFetch(texture0, ivec2(p.x, above), 0) + 2.0 * texelFetch(texture0, p, 0) +
                        texelFetch(texture0, ivec2(p.x, below), 0));
}
