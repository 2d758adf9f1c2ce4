// The whole target as a four-vertex triangle strip, without vertex data; texCoord (0, 0) is the
// first pixel of the first row in memory.
//
// The previews hand a quad instead: four 48-byte records in VertexBuffer0 (position, a vector the
// shaders do not read, texture coordinate, reserved) and, in VertexBuffer1, a flag (1) with the
// canvas's projection of those positions. Those follow the convention where y = -1 is the bottom
// row; row 0 of a target here is its first row in memory, so y is turned over.
struct PreviewVertex {
    vec4 position;
    vec4 unused;
    vec2 texCoord;
    vec2 reserved;
};

layout(std140) uniform VertexBuffer0 {
    PreviewVertex vertices[4];
} quad;

layout(std140) uniform VertexBuffer1 {
    int projected;
    mat4 projection;
} parameters;

out vec2 texCoord;

void main()
{
    if (parameters.projected == 1) {
        PreviewVertex v = quad.vertices[gl_VertexID];
        texCoord = v.texCoord;
        vec4 p = parameters.projection * vec4(v.position.xy, 0.0, 1.0);
        gl_Position = vec4(p.x, -p.y, 0.0, 1.0);
        return;
    }
    vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    texCoord = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
