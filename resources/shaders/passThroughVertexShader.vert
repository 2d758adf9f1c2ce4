// The whole target as a four-vertex triangle strip, without vertex data; texCoord (0, 0) is the
// first pixel of the first row in memory.
out vec2 texCoord;

void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    texCoord = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
