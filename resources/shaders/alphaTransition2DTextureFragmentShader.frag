// The transition between picture A (texture0) and picture B (texture1) at a cut-off running
// from 0 (all A) to 1 (all B). FragmentBuffer2 holds the animation: the cut-off, the type
// (twelve wipes and fades) and the direction option (1 top, 2 middle, 4 bottom, 8 left,
// 16 centre, 32 right), and whether to play it backwards. Coordinates: (0, 0) is the top left.
in vec2 texCoordsA;
in vec2 texCoordsB;

layout(std140) uniform FragmentBuffer2 {
    float cutOff;
    int type;
    int option;
    bool invertAnimation;
} animation;

const int kTop = 1;
const int kMiddle = 2;
const int kBottom = 4;
const int kLeft = 8;
const int kCenter = 16;
const int kRight = 32;

// Bilinear sampling with clamped edges: the renderer binds both pictures with a linear sampler
// (a hand-written four-fetch filter ran every branch on software rasterisers).
vec4 sampleLinear(sampler2D s, vec2 uv)
{
    return texture(s, clamp(uv, 0.0, 1.0));
}

bool has(int option, int bit)
{
    return (option & bit) != 0;
}

// The anchor of a growing box: the named edge or centre, the middle where none is named.
vec2 anchorFor(int option)
{
    float ax = has(option, kLeft) ? 0.0 : (has(option, kRight) ? 1.0 : 0.5);
    float ay = has(option, kTop) ? 0.0 : (has(option, kBottom) ? 1.0 : 0.5);
    return vec2(ax, ay);
}

// Distances from the corner or edge the option names (left and top by default).
vec2 fromCorner(vec2 p, int option)
{
    return vec2(has(option, kRight) ? 1.0 - p.x : p.x, has(option, kBottom) ? 1.0 - p.y : p.y);
}

// Whether the point already shows B at progress c (0 < c < 1) for the masking wipes.
bool showsB(vec2 p, float c, int type, int option)
{
    if (type == 0) { // four boxes growing from the corners
        vec2 d = min(p, 1.0 - p);
        return d.x < 0.5 * c && d.y < 0.5 * c;
    }
    if (type == 1) { // one box growing from its anchor
        vec2 a = anchorFor(option);
        vec2 lo = a - c * a;
        vec2 hi = a + c * (1.0 - a);
        return all(greaterThanEqual(p, lo)) && all(lessThan(p, hi));
    }
    if (type == 2) { // a diagonal edge sweeping from the corner
        vec2 d = fromCorner(p, option);
        return 0.5 * (d.x + d.y) < c;
    }
    if (type == 3) { // a diagonal band widening from the centre line
        float d = has(option, kBottom) ? abs(p.x + p.y - 1.0) : abs(p.x - p.y);
        return d < c;
    }
    if (type == 4 || type == 5) { // ten lines (or columns), each wiped in turn
        vec2 d = fromCorner(p, option);
        float across = type == 4 ? d.y : d.x;
        float along = type == 4 ? d.x : d.y;
        float band = floor(across * 10.0) / 10.0;
        float local = (c - 0.5 * band) / 0.5;
        return along < local;
    }
    if (type == 6) { // a triangle growing from the named edge's middle
        float v, u;
        if (has(option, kTop) || has(option, kBottom)) {
            v = has(option, kBottom) ? 1.0 - p.y : p.y;
            u = p.x;
        } else {
            v = has(option, kRight) ? 1.0 - p.x : p.x;
            u = p.y;
        }
        return v + abs(u - 0.5) < 1.5 * c;
    }
    if (type == 7) { // two triangles from opposite edges
        float v, u;
        if (has(option, kTop) || has(option, kBottom)) {
            v = min(p.y, 1.0 - p.y);
            u = p.x;
        } else {
            v = min(p.x, 1.0 - p.x);
            u = p.y;
        }
        return v + abs(u - 0.5) < c;
    }
    if (type == 8) // a circle opening from the centre
        return length(p - 0.5) < c * 0.70710678;
    return false;
}

vec4 transition(sampler2D from, vec2 uvFrom, sampler2D to, vec2 uvTo, float c)
{
    if (c <= 0.0)
        return sampleLinear(from, uvFrom);
    if (c >= 1.0)
        return sampleLinear(to, uvTo);
    int type = animation.type;
    int option = animation.option;
    if (type == 9) { // push: both pictures move the way the option names
        vec2 dir = vec2(has(option, kLeft) ? -1.0 : (has(option, kRight) ? 1.0 : 0.0),
                        has(option, kTop) ? -1.0 : (has(option, kBottom) ? 1.0 : 0.0));
        vec2 shifted = texCoord - dir * c;
        if (all(greaterThanEqual(shifted, vec2(0.0))) && all(lessThanEqual(shifted, vec2(1.0))))
            return sampleLinear(from, uvFrom - dir * c);
        return sampleLinear(to, uvTo - dir * (c - 1.0));
    }
    if (type == 10) // cross fade
        return mix(sampleLinear(from, uvFrom), sampleLinear(to, uvTo), c);
    if (type == 11) // through black
        return c < 0.5 ? sampleLinear(from, uvFrom) * (1.0 - 2.0 * c) : sampleLinear(to, uvTo) * (2.0 * c - 1.0);
    return showsB(texCoord, c, type, option) ? sampleLinear(to, uvTo) : sampleLinear(from, uvFrom);
}

void main()
{
    float c = clamp(animation.cutOff, 0.0, 1.0);
    vec4 color = animation.invertAnimation ? transition(texture1, texCoordsB, texture0, texCoordsA, 1.0 - c)
                                           : transition(texture0, texCoordsA, texture1, texCoordsB, c);
    fragColor = color;
}
