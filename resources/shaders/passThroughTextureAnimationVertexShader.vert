// The transition preview's quad: four vertex records of 48 bytes in VertexBuffer0 (position,
// fragCoord, texCoordsA, texCoordsB, reserved), drawn as a triangle strip. The records follow
// the convention where y = -1 is the bottom row; row 0 of a target here is its first row in
// memory, so y is turned over to keep the picture upright.
struct TransitionVertex {
    vec4 position;
    vec2 fragCoord;
    vec2 texCoordsA;
    vec2 texCoordsB;
    vec2 reserved;
};

layout(std140) uniform VertexBuffer0 {
    TransitionVertex vertices[4];
} quad;

out vec2 texCoord;
out vec2 texCoordsA;
out vec2 texCoordsB;

void main()
{
    TransitionVertex v = quad.vertices[gl_VertexID];
    texCoord = v.fragCoord;
    texCoordsA = v.texCoordsA;
    texCoordsB = v.texCoordsB;
    gl_Position = vec4(v.position.x, -v.position.y, 0.0, 1.0);
}
