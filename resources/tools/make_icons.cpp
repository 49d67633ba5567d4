// Draws the application's icons as PNG files.
//
// Every icon is a handful of vector shapes on a 24-unit design grid, described
// by signed distance functions and rasterised with analytic anti-aliasing, so
// the same drawing renders cleanly at any pixel size. Monochrome icons are
// white: the UI tints them (side bar) or draws them on coloured buttons.
//
// Usage: make_icons <output folder> [--sheet <contact sheet.png>]
// The contact sheet shows every icon at the sizes the UI draws it, sampled the
// way the GPU samples the texture (bilinear, no mipmaps), on the dark theme.
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Single-precision π, used for every degree-to-radian conversion below.
constexpr float kPi = 3.14159265358979f;

// A point or offset in design units; x grows to the right and y grows downward.
struct Vec {
    float x, y;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, float s) { return {a.x * s, a.y * s}; }
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
float length(Vec a) { return std::sqrt(dot(a, a)); }

struct Rgba {
    float r, g, b, a;
};
const Rgba kWhite{1, 1, 1, 1};

// ---------------------------------------------------------------- shapes
// A shape is its signed distance (negative inside) in design units.
using Sdf = std::function<float(Vec)>;

// Distance to the centre minus the radius: a point 5 units from the centre of a radius 8.5 circle
// gives -3.5, i.e. inside.
Sdf circle(Vec c, float r)
{
    return [=](Vec p) { return length(p - c) - r; };
}

Sdf segment(Vec a, Vec b, float width)
{
    return [=](Vec p) {
        const Vec pa = p - a, ba = b - a;
        // h is p's projection onto the segment clamped to [0, 1], which gives the round caps; the
        // 1e-6 floor keeps a zero-length segment from dividing by zero, so it draws a dot of
        // diameter width.
        const float h = std::clamp(dot(pa, ba) / std::max(dot(ba, ba), 1e-6f), 0.0f, 1.0f);
        return length(pa - ba * h) - width / 2;
    };
}

// The union is the minimum distance; an empty list returns 1e9 everywhere, so nothing is painted.
Sdf unite(std::vector<Sdf> parts)
{
    return [parts = std::move(parts)](Vec p) {
        float d = 1e9f;
        for (const auto& s : parts)
            d = std::min(d, s(p));
        return d;
    };
}

// The maximum keeps only points inside both shapes.
Sdf intersect(Sdf a, Sdf b)
{
    return [=](Vec p) { return std::max(a(p), b(p)); };
}

Sdf subtract(Sdf a, Sdf b)
{
    // Negating b's distance turns "inside b" into "outside", so the maximum keeps a wherever b is
    // not.
    return [=](Vec p) { return std::max(a(p), -b(p)); };
}

// A stroke of `width` along the outline of any shape.
Sdf outline(Sdf s, float width)
{
    // The absolute value makes the shape's edge the centre of a band; width 2 paints from 1 unit
    // inside the edge to 1 unit outside it.
    return [=](Vec p) { return std::abs(s(p)) - width / 2; };
}

// Round-capped, round-joined line through the points.
Sdf polyline(const std::vector<Vec>& pts, float width, bool closed = false)
{
    std::vector<Sdf> parts;
    // n points give n - 1 segments; the closing segment is added only for more than two points,
    // and fewer than two points give an empty union that draws nothing.
    for (std::size_t i = 0; i + 1 < pts.size(); ++i)
        parts.push_back(segment(pts[i], pts[i + 1], width));
    if (closed && pts.size() > 2)
        parts.push_back(segment(pts.back(), pts.front(), width));
    return unite(std::move(parts));
}

Sdf polygon(std::vector<Vec> v)
{
    return [v = std::move(v)](Vec p) {
        // d holds the squared distance to the nearest edge so far, starting from vertex 0; the
        // square root is taken once at the end.
        float d = dot(p - v[0], p - v[0]);
        bool inside = false;
        for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
            const Vec e = v[j] - v[i], w = p - v[i];
            // b is the offset from p to the closest point of the edge from v[i] to v[j].
            const Vec b = w - e * std::clamp(dot(w, e) / dot(e, e), 0.0f, 1.0f);
            d = std::min(d, dot(b, b));
            // Even-odd crossing test on a ray to the right of p decides the sign; the first half
            // only passes when the edge's ends lie on opposite sides of p.y, so the division below
            // never divides by zero.
            if ((v[i].y > p.y) != (v[j].y > p.y) && p.x < (v[j].x - v[i].x) * (p.y - v[i].y) / (v[j].y - v[i].y) + v[i].x)
                inside = !inside;
        }
        return (inside ? -1.0f : 1.0f) * std::sqrt(d);
    };
}

Sdf rounded_rect(float x0, float y0, float x1, float y1, float radius)
{
    const Vec c{(x0 + x1) / 2, (y0 + y1) / 2};
    // The box is shrunk by the radius on every side; subtracting the radius from its distance
    // grows it back with rounded corners, and radius 0 gives a sharp box.
    const Vec half{(x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius};
    return [=](Vec p) {
        // q is how far p lies beyond the half extents on each axis; both components negative means
        // inside.
        const Vec q{std::abs(p.x - c.x) - half.x, std::abs(p.y - c.y) - half.y};
        const Vec outside{std::max(q.x, 0.0f), std::max(q.y, 0.0f)};
        // Outside, the length of the positive parts is the distance to the nearest edge or corner;
        // inside, the larger negative component is the distance to the nearest edge.
        return length(outside) + std::min(std::max(q.x, q.y), 0.0f) - radius;
    };
}

// Stroke along a circle from angle a0 to a1 (degrees, clockwise on screen
// since y points down), with round caps.
Sdf arc(Vec c, float r, float a0, float a1, float width)
{
    // Centre angle and half span of the arc, in radians.
    const float mid = (a0 + a1) / 2 * kPi / 180, half = (a1 - a0) / 2 * kPi / 180;
    const Vec e0 = c + Vec{std::cos(a0 * kPi / 180), std::sin(a0 * kPi / 180)} * r;
    const Vec e1 = c + Vec{std::cos(a1 * kPi / 180), std::sin(a1 * kPi / 180)} * r;
    return [=](Vec p) {
        const Vec d = p - c;
        // The angle relative to the arc's centre is wrapped into [-π, π], so spans such as 180 to
        // 360, whose centre is 270°, compare correctly.
        float ang = std::atan2(d.y, d.x) - mid;
        while (ang > kPi)
            ang -= 2 * kPi;
        while (ang < -kPi)
            ang += 2 * kPi;
        // Within the span the distance is to the ring; outside it, to the nearer end point, which
        // makes the round caps.
        if (std::abs(ang) <= half)
            return std::abs(length(d) - r) - width / 2;
        return std::min(length(p - e0), length(p - e1)) - width / 2;
    };
}

// Outline of an axis-aligned ellipse (first-order distance estimate).
Sdf ellipse_outline(Vec c, float rx, float ry, float width)
{
    return [=](Vec p) {
        const float x = p.x - c.x, y = p.y - c.y;
        // f is the ellipse's implicit equation; dividing it by the gradient's length estimates the
        // distance, closely near the curve, where a thin outline needs it.
        const float f = x * x / (rx * rx) + y * y / (ry * ry) - 1;
        const float gx = 2 * x / (rx * rx), gy = 2 * y / (ry * ry);
        // The floor on the gradient length keeps the centre point from dividing by zero.
        const float g = std::max(std::sqrt(gx * gx + gy * gy), 1e-4f);
        return std::abs(f / g) - width / 2;
    };
}

// The shape turned by `degrees` about `c`.
Sdf rotate(Sdf s, Vec c, float degrees)
{
    // Sampling the shape at the point turned back by -degrees turns the drawn shape forward by
    // degrees, clockwise on screen.
    const float a = -degrees * kPi / 180, ca = std::cos(a), sa = std::sin(a);
    return [=](Vec p) {
        const Vec d = p - c;
        return s(Vec{c.x + d.x * ca - d.y * sa, c.y + d.x * sa + d.y * ca});
    };
}

// Arrow shaft from `from` to `to` with an open head at `to`.
Sdf arrow(Vec from, Vec to, float width, float head)
{
    const Vec dir = (to - from) * (1 / length(to - from));
    const Vec n{-dir.y, dir.x};
    // The wings sit head units back along the shaft and head units out to each side, so each meets
    // the shaft at 45 degrees.
    const Vec back = to - dir * head;
    return unite({segment(from, to, width), polyline({back + n * head, to, back - n * head}, width)});
}

// ---------------------------------------------------------------- canvas
// Premultiplied RGBA in floats; (0,0) is the top-left corner.
struct Canvas {
    // Pixel size of the canvas.
    int w, h;
    float units; // design units across the canvas
    // Four premultiplied floats per pixel, row by row from the top.
    std::vector<float> px;

    // Every pixel starts fully transparent.
    Canvas(int width, int height, float design_units)
        : w(width), h(height), units(design_units), px(std::size_t(width) * height * 4, 0.0f) {}

    // Pixels per design unit: a 40 px icon on the 24-unit grid gives about 1.667.
    float scale() const { return float(w) / units; }

    // Paints the shape; `colour` may vary over the canvas.
    void fill(const Sdf& shape, const std::function<Rgba(Vec)>& colour, Vec offset = {0, 0})
    {
        const float s = scale();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The pixel's centre in design units, shifted by offset so the shape can be drawn
                // elsewhere.
                const Vec p{(x + 0.5f) / s - offset.x, (y + 0.5f) / s - offset.y};
                // Coverage is 0.5 minus the distance in pixels, clamped: a centre on the edge gets
                // 0.5, and a centre 0.3 px inside gets 0.8.
                const float cover = std::clamp(0.5f - shape(p) * s, 0.0f, 1.0f);
                // Pixels with no coverage are skipped, so the colour function is never called for
                // them.
                if (cover <= 0)
                    continue;
                const Rgba c = colour(p);
                const float a = c.a * cover;
                float* d = &px[(std::size_t(y) * w + x) * 4];
                // Source-over in premultiplied form: the new colour times its alpha plus the old
                // value times what the new alpha leaves.
                d[0] = c.r * a + d[0] * (1 - a);
                d[1] = c.g * a + d[1] * (1 - a);
                d[2] = c.b * a + d[2] * (1 - a);
                d[3] = a + d[3] * (1 - a);
            }
    }
    void fill(const Sdf& shape, Rgba colour = kWhite, Vec offset = {0, 0})
    {
        // Wraps a single colour as a function that ignores the point.
        fill(shape, [colour](Vec) { return colour; }, offset);
    }

    // Cuts the shape out of what is painted (destination-out).
    void erase(const Sdf& shape)
    {
        const float s = scale();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Vec p{(x + 0.5f) / s, (y + 0.5f) / s};
                // What is kept is one minus the shape's coverage; scaling all four premultiplied
                // channels by it fades colour and alpha together.
                const float keep = 1 - std::clamp(0.5f - shape(p) * s, 0.0f, 1.0f);
                float* d = &px[(std::size_t(y) * w + x) * 4];
                for (int k = 0; k < 4; ++k)
                    d[k] *= keep;
            }
    }

    // Straight (not premultiplied) 8-bit RGBA, as PNG stores it.
    std::vector<unsigned char> rgba8() const
    {
        std::vector<unsigned char> out(px.size());
        for (std::size_t i = 0; i < px.size(); i += 4) {
            // Colour is divided by alpha to undo the premultiplication; a pixel with zero alpha is
            // written as transparent black.
            const float a = px[i + 3];
            for (int k = 0; k < 3; ++k)
                out[i + k] = (unsigned char)std::lround(std::clamp(a > 0 ? px[i + k] / a : 0.0f, 0.0f, 1.0f) * 255);
            out[i + 3] = (unsigned char)std::lround(std::clamp(a, 0.0f, 1.0f) * 255);
        }
        return out;
    }
};

// ---------------------------------------------------------------- icons
constexpr float kStroke = 2.0f;
// Fixed colours for icons drawn in colour rather than tinted white.
const Rgba kGold{0.91f, 0.63f, 0.13f, 1};
const Rgba kBull{0.07f, 0.72f, 0.53f, 1};
const Rgba kBear{0.93f, 0.30f, 0.37f, 1};
const Rgba kPriceGrey{0.55f, 0.57f, 0.60f, 1};

void draw_logo(Canvas& c)
{
    // Six vertices on a radius 11.2 circle around (12, 12), starting straight up and stepping 60
    // degrees.
    std::vector<Vec> hex;
    for (int k = 0; k < 6; ++k) {
        const float a = (-90 + 60 * k) * kPi / 180;
        hex.push_back(Vec{12, 12} + Vec{std::cos(a), std::sin(a)} * 11.2f);
    }
    // Gold hexagon, lighter towards the top, with a dark "Z" through it.
    c.fill(intersect(polygon(hex), rounded_rect(0, 0, 24, 24, 0)), [](Vec p) {
        // t runs from 0 at y = 1 to 1 at y = 23, so each channel of the fill darkens towards the
        // bottom.
        const float t = std::clamp((p.y - 1) / 22, 0.0f, 1.0f);
        return Rgba{0.99f - 0.10f * t, 0.80f - 0.20f * t, 0.30f - 0.19f * t, 1};
    });
    const Rgba dark{0.086f, 0.094f, 0.114f, 1};
    // The ten-vertex outline of the "Z", drawn over the hexagon in the dark colour.
    c.fill(polygon({{7, 6.5f}, {17, 6.5f}, {17, 9}, {10.6f, 15}, {17, 15}, {17, 17.5f}, {7, 17.5f}, {7, 15},
                    {13.4f, 9}, {7, 9}}),
           dark);
}

void draw_portfolio(Canvas& c)
{
    // A pie chart with one slice pulled out.
    const Vec ctr{11, 13};
    const float r = 8.5f, gap = 1.0f;
    // Negative where x > ctr.x - gap and y < ctr.y + gap: the upper-right quarter widened by gap,
    // cut from the pie to leave room for the slice.
    const Sdf removed = [=](Vec p) { return std::max((ctr.x - gap) - p.x, p.y - (ctr.y + gap)); };
    c.fill(subtract(circle(ctr, r), removed));
    const Vec c2 = ctr + Vec{1.5f, -1.5f};
    // The slice is the circle moved 1.5 units up and right, clipped to its own upper-right
    // quarter.
    c.fill(intersect(circle(c2, r), [=](Vec p) { return std::max(c2.x - p.x, p.y - c2.y); }));
}

void draw_charts(Canvas& c)
{
    struct Candle {
        float x, wick0, wick1, body0, body1;
    };
    // Each candle lists its x, wick top and bottom, then body top and bottom, in design units.
    for (const Candle& k : {Candle{5.5f, 8, 20, 11, 17}, Candle{12, 3, 17, 6, 13}, Candle{18.5f, 7, 21, 10, 16}}) {
        c.fill(segment({k.x, k.wick0}, {k.x, k.wick1}, 1.5f));
        c.fill(rounded_rect(k.x - 2, k.body0, k.x + 2, k.body1, 0.6f));
    }
}

void draw_feed(Canvas& c)
{
    c.fill(circle({6, 18}, 2.3f));
    // Both arcs run from straight up (-90) clockwise to the right (0), as quarter rings around a
    // point near the lower left corner.
    c.fill(arc({5, 19}, 7.5f, -90, 0, 2.4f));
    c.fill(arc({5, 19}, 13.5f, -90, 0, 2.4f));
}

void draw_schema(Canvas& c)
{
    // Three boxes, one above and two below, joined by lines that branch at y = 12.
    c.fill(rounded_rect(8.5f, 2.5f, 15.5f, 9, 1.5f));
    c.fill(rounded_rect(2.5f, 15, 9.5f, 21.5f, 1.5f));
    c.fill(rounded_rect(14.5f, 15, 21.5f, 21.5f, 1.5f));
    c.fill(polyline({{12, 9}, {12, 12}}, 1.8f));
    c.fill(polyline({{6, 15}, {6, 12}, {18, 12}, {18, 15}}, 1.8f));
}

void draw_prism(Canvas& c)
{
    // A light beam enters the prism and leaves it fanned out.
    c.fill(polyline({{10.5f, 3.5f}, {18.5f, 19.5f}, {2.5f, 19.5f}}, kStroke, true));
    // The incoming beam; the thinner segment after it runs inside the prism, and the three below
    // fan out on the right.
    c.fill(segment({0.8f, 15}, {6, 12.5f}, 1.8f));
    c.fill(segment({6, 12.5f}, {14.5f, 11.5f}, 1.1f));
    c.fill(segment({13.7f, 9.9f}, {23, 6.6f}, 1.6f));
    c.fill(segment({14.5f, 11.5f}, {23.2f, 11.7f}, 1.6f));
    c.fill(segment({15.3f, 13.1f}, {23, 16.8f}, 1.6f));
}

void draw_ai(Canvas& c)
{
    // A square outline with a smaller filled square inside and three pins on each side at 9, 12
    // and 15.
    c.fill(outline(rounded_rect(6, 6, 18, 18, 2), kStroke));
    c.fill(rounded_rect(9.5f, 9.5f, 14.5f, 14.5f, 1));
    for (float t : {9.0f, 12.0f, 15.0f}) {
        c.fill(segment({t, 2.5f}, {t, 5}, 1.6f));
        c.fill(segment({t, 19}, {t, 21.5f}, 1.6f));
        c.fill(segment({2.5f, t}, {5, t}, 1.6f));
        c.fill(segment({19, t}, {21.5f, t}, 1.6f));
    }
}

Sdf gear()
{
    // A disc of radius 7 with eight teeth at 45-degree steps, then a radius 3.2 hole through the
    // middle.
    std::vector<Sdf> parts{circle({12, 12}, 7)};
    const Sdf tooth = rounded_rect(10.2f, 1.8f, 13.8f, 7, 0.8f);
    for (int k = 0; k < 8; ++k)
        parts.push_back(rotate(tooth, {12, 12}, 45.0f * k));
    return subtract(unite(std::move(parts)), circle({12, 12}, 3.2f));
}

void draw_settings(Canvas& c)
{
    c.fill(gear());
}

void draw_globe(Canvas& c)
{
    c.fill(outline(circle({12, 12}, 9.2f), 1.8f));
    c.fill(ellipse_outline({12, 12}, 4, 9.2f, 1.6f));
    c.fill(segment({3, 12}, {21, 12}, 1.6f));
    // The two horizontal lines are clipped to radius 8.6, so their ends stop under the outer
    // ring's stroke.
    c.fill(intersect(unite({segment({2, 7.2f}, {22, 7.2f}, 1.5f), segment({2, 16.8f}, {22, 16.8f}, 1.5f)}),
                     circle({12, 12}, 8.6f)));
}

void draw_exit(Canvas& c)
{
    // The arc from -50 to 230 leaves an 80-degree gap at the top, where the vertical stroke
    // stands.
    c.fill(arc({12, 13}, 8, -50, 230, 2.4f));
    c.fill(segment({12, 2.5f}, {12, 11.5f}, 2.4f));
}

void draw_signal(Canvas& c)
{
    // A six-vertex bolt shape as one polygon.
    c.fill(polygon({{14.5f, 1.5f}, {4.5f, 14}, {11.2f, 14}, {9.5f, 22.5f}, {19.5f, 9.8f}, {12.8f, 9.8f}}));
}

void draw_wait(Canvas& c)
{
    // An hourglass with sand in its lower half.
    c.fill(segment({5.5f, 3}, {18.5f, 3}, 2.2f));
    c.fill(segment({5.5f, 21}, {18.5f, 21}, 2.2f));
    c.fill(polyline({{7.5f, 3}, {7.5f, 6.5f}, {12, 12}, {7.5f, 17.5f}, {7.5f, 21}}, 1.9f));
    c.fill(polyline({{16.5f, 3}, {16.5f, 6.5f}, {12, 12}, {16.5f, 17.5f}, {16.5f, 21}}, 1.9f));
    // Sand piled in the lower bulb; the small triangle below is what remains in the upper one.
    c.fill(polygon({{9, 20}, {15, 20}, {15, 18.4f}, {12, 15}, {9, 18.4f}}));
    c.fill(polygon({{9.8f, 6.8f}, {14.2f, 6.8f}, {12, 9.4f}}));
}

void draw_cmd(Canvas& c)
{
    c.fill(polyline({{4.5f, 6.5f}, {10.5f, 12}, {4.5f, 17.5f}}, 2.6f));
    c.fill(segment({13, 18}, {19.5f, 18}, 2.6f));
}

void draw_if(Canvas& c)
{
    // A path that forks in two.
    c.fill(segment({12, 21.5f}, {12, 13}, 2.2f));
    c.fill(arrow({12, 13}, {5, 4.5f}, 2.2f, 3.6f));
    c.fill(arrow({12, 13}, {19, 4.5f}, 2.2f, 3.6f));
}

void draw_copy(Canvas& c)
{
    const Sdf front = rounded_rect(4, 8, 15.5f, 20.5f, 2);
    // The back card's outline has a slightly larger copy of the front card cut out of it, so a gap
    // separates the two cards where they overlap.
    c.fill(subtract(outline(rounded_rect(8.5f, 3.5f, 20, 16, 2), kStroke), rounded_rect(3, 7, 16.5f, 21.5f, 2.5f)));
    c.fill(outline(front, kStroke));
}

void draw_duplicate(Canvas& c)
{
    c.fill(subtract(outline(rounded_rect(8.5f, 3.5f, 20, 16, 2), kStroke), rounded_rect(3, 7, 16.5f, 21.5f, 2.5f)));
    c.fill(outline(rounded_rect(4, 8, 15.5f, 20.5f, 2), kStroke));
    // Same two cards as the copy icon, with a plus drawn inside the front one.
    c.fill(segment({9.75f, 11}, {9.75f, 17.5f}, 2));
    c.fill(segment({6.5f, 14.25f}, {13, 14.25f}, 2));
}

void draw_lock(Canvas& c)
{
    // The shackle is the upper half of a circle (180 to 360 through the top) with short legs
    // reaching down into the body.
    c.fill(unite({arc({12, 9.5f}, 4.8f, 180, 360, 2.4f), segment({7.2f, 9.5f}, {7.2f, 11}, 2.4f),
                  segment({16.8f, 9.5f}, {16.8f, 11}, 2.4f)}));
    c.fill(rounded_rect(4.5f, 10.5f, 19.5f, 21.5f, 2));
    // The keyhole is erased rather than painted, so it shows through as transparent.
    c.erase(unite({circle({12, 15}, 1.7f), rounded_rect(11.2f, 15, 12.8f, 18.5f, 0.6f)}));
}

void draw_del(Canvas& c)
{
    c.fill(segment({3.5f, 6}, {20.5f, 6}, 2.2f));
    // The lid's handle, above the bar at y = 6.
    c.fill(polyline({{9.5f, 6}, {9.5f, 3}, {14.5f, 3}, {14.5f, 6}}, 1.8f));
    c.fill(polyline({{6, 6}, {7, 21}, {17, 21}, {18, 6}}, 2.2f));
    c.fill(segment({10.2f, 10}, {10.2f, 17}, 1.7f));
    c.fill(segment({13.8f, 10}, {13.8f, 17}, 1.7f));
}

void draw_in(Canvas& c)
{
    // A bracket open to the left with an arrow pointing into it; the out icon mirrors the bracket
    // and points the arrow away.
    c.fill(polyline({{13.5f, 3.5f}, {19.5f, 3.5f}, {19.5f, 20.5f}, {13.5f, 20.5f}}, kStroke + 0.2f));
    c.fill(arrow({2.5f, 12}, {14, 12}, kStroke + 0.2f, 4.2f));
}

void draw_out(Canvas& c)
{
    c.fill(polyline({{10.5f, 3.5f}, {4.5f, 3.5f}, {4.5f, 20.5f}, {10.5f, 20.5f}}, kStroke + 0.2f));
    c.fill(arrow({9.5f, 12}, {21.5f, 12}, kStroke + 0.2f, 4.2f));
}

void draw_code(Canvas& c)
{
    c.fill(polyline({{7.5f, 6.5f}, {2.5f, 12}, {7.5f, 17.5f}}, 2.3f));
    c.fill(polyline({{16.5f, 6.5f}, {21.5f, 12}, {16.5f, 17.5f}}, 2.3f));
    c.fill(segment({14, 4.5f}, {10, 19.5f}, 2.1f));
}

void draw_var(Canvas& c)
{
    // "(x)"
    c.fill(arc({15, 12}, 11, 145, 215, 2.2f));
    // Two arcs of radius 11 centred on opposite sides, each spanning 70 degrees, form the
    // brackets; the two crossing segments between them form the x.
    c.fill(arc({9, 12}, 11, -35, 35, 2.2f));
    c.fill(segment({8.8f, 8.3f}, {15.2f, 15.7f}, 2.3f));
    c.fill(segment({15.2f, 8.3f}, {8.8f, 15.7f}, 2.3f));
}

// Order-book rows: grey price ticks on the left, depth bars on the right.
void draw_book_rows(Canvas& c, const Rgba (&colours)[4])
{
    // Top edge of each 3-unit-high row; the middle gap is wider than the others.
    const float tops[4] = {2.5f, 7.3f, 13.7f, 18.5f};
    // Length of each depth bar, measured leftward from x = 21.5.
    const float bars[4] = {8, 12.5f, 13.5f, 7.5f};
    for (int i = 0; i < 4; ++i) {
        const float mid = tops[i] + 1.5f;
        c.fill(segment({3, mid}, {7.5f, mid}, 2.2f), kPriceGrey);
        c.fill(rounded_rect(21.5f - bars[i], tops[i], 21.5f, tops[i] + 3, 0.6f), colours[i]);
    }
}

void draw_ob_all(Canvas& c)
{
    // Upper two rows in kBear and lower two in kBull; the other two variants use one colour for
    // all four.
    draw_book_rows(c, {kBear, kBear, kBull, kBull});
}

void draw_ob_bid(Canvas& c)
{
    draw_book_rows(c, {kBull, kBull, kBull, kBull});
}

void draw_ob_ask(Canvas& c)
{
    draw_book_rows(c, {kBear, kBear, kBear, kBear});
}

// A strip of spinner frames, each 34 x 34 pixels: an arc whose tail fades out.
constexpr int kSpinnerFrame = 34;
constexpr int kSpinnerFrames = 12;

Canvas draw_loading()
{
    // The design width equals the pixel width, so the strip is drawn at one design unit per pixel.
    Canvas strip(kSpinnerFrame * kSpinnerFrames, kSpinnerFrame, float(kSpinnerFrame * kSpinnerFrames));
    for (int f = 0; f < kSpinnerFrames; ++f) {
        // Centre of frame f, in the middle of its 34-pixel cell.
        const Vec ctr{kSpinnerFrame * (f + 0.5f), kSpinnerFrame / 2.0f};
        // The head advances 30 degrees per frame, one full turn over the twelve frames.
        const float head = -90.0f + 360.0f * f / kSpinnerFrames; // degrees, moving clockwise
        const float span = 280.0f;
        strip.fill(outline(circle(ctr, 11.5f), 1.2f), Rgba{1, 1, 1, 0.10f}); // faint track
        // The visible arc runs 280 degrees behind the head up to the head.
        const Sdf ring = arc(ctr, 11.5f, head - span, head, 3.2f);
        strip.fill(ring, [=](Vec p) {
            // Degrees from this point back to the head, brought into [0, 360) by the double fmod.
            float behind = head - std::atan2(p.y - ctr.y, p.x - ctr.x) * 180 / kPi;
            behind = std::fmod(std::fmod(behind, 360.0f) + 360.0f, 360.0f);
            // A point just ahead of the head comes out near 360 degrees; anything beyond 300 is
            // treated as 0 so the front cap stays fully opaque.
            if (behind > span + 20)
                behind = 0; // the round cap in front of the head
            const float t = std::clamp(1 - behind / span, 0.0f, 1.0f);
            // Alpha falls quadratically from 1 at the head to 0.15 at the tail: halfway back, 140
            // degrees, t is 0.5 and alpha 0.3625.
            return Rgba{0.93f, 0.72f, 0.30f, 0.15f + 0.85f * t * t};
        });
    }
    return strip;
}

struct Icon {
    const char* name;
    int size; // pixels; about twice the size the UI draws it at
    void (*draw)(Canvas&);
};

// Drawn once per size: logo.png (24 px in the side bar), logo_big.png (60 px in ABOUT).
const Icon kIcons[] = {
    {"logo.png", 48, draw_logo},
    {"logo_big.png", 120, draw_logo},
    {"b_portfolio.png", 40, draw_portfolio},
    {"b_charts.png", 40, draw_charts},
    {"b_feed.png", 40, draw_feed},
    {"b_schema.png", 40, draw_schema},
    {"b_prism.png", 40, draw_prism},
    {"b_ai.png", 40, draw_ai},
    {"b_settings.png", 40, draw_settings},
    {"b_globe.png", 40, draw_globe},
    {"b_exit.png", 40, draw_exit},
    {"i_signal.png", 32, draw_signal},
    {"i_wait.png", 32, draw_wait},
    {"i_cmd.png", 32, draw_cmd},
    {"i_if.png", 32, draw_if},
    {"i_copy.png", 32, draw_copy},
    {"i_duplicate.png", 32, draw_duplicate},
    {"i_lock.png", 32, draw_lock},
    {"i_del.png", 32, draw_del},
    {"i_in.png", 32, draw_in},
    {"i_out.png", 32, draw_out},
    {"i_settings.png", 32, draw_settings},
    {"i_code.png", 32, draw_code},
    {"i_var.png", 32, draw_var},
    {"i_ob_all.png", 32, draw_ob_all},
    {"i_ob_bid.png", 32, draw_ob_bid},
    {"i_ob_ask.png", 32, draw_ob_ask},
};

// A finished icon: straight 8-bit RGBA, w times h pixels.
struct Image {
    std::string name;
    int w, h;
    std::vector<unsigned char> rgba;
};

// ---------------------------------------------------------------- contact sheet
struct Sheet {
    int w, h;
    std::vector<float> rgb;
    // Opaque float RGB, every pixel filled with the background colour.
    Sheet(int width, int height, Rgba bg) : w(width), h(height), rgb(std::size_t(width) * height * 3)
    {
        for (std::size_t i = 0; i < rgb.size(); i += 3)
            rgb[i] = bg.r, rgb[i + 1] = bg.g, rgb[i + 2] = bg.b;
    }
    void rect(int x0, int y0, int x1, int y1, Rgba c)
    {
        // The rectangle is clipped to the sheet; x1 and y1 are exclusive.
        for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, w); ++x)
                for (int k = 0; k < 3; ++k)
                    rgb[(std::size_t(y) * w + x) * 3 + k] = (&c.r)[k];
    }
    // Draws the image (or one frame of a strip) at `size` pixels the way the GPU
    // does with linear filtering and no mipmaps, multiplied by `tint`.
    void draw(const Image& img, int x0, int y0, int size, Rgba tint, int frame_w = 0, int frame = 0)
    {
        // Width of one frame; 0 means the whole image is one frame.
        const int fw = frame_w ? frame_w : img.w;
        auto texel = [&](int x, int y, int k) {
            // Coordinates are clamped to the whole image, so at a frame's edge the filter can
            // blend in texels of the neighbouring frame.
            x = std::clamp(x, 0, img.w - 1);
            y = std::clamp(y, 0, img.h - 1);
            return img.rgba[(std::size_t(y) * img.w + x) * 4 + k] / 255.0f;
        };
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // Source texel coordinate of the pixel centre, shifted by half a texel: drawing a
                // 40 px image at 20 px, x = 0 maps to u = 0.5.
                const float u = (frame * fw + (x + 0.5f) / size * fw) - 0.5f;
                const float v = (y + 0.5f) / size * img.h - 0.5f;
                const int ix = int(std::floor(u)), iy = int(std::floor(v));
                const float fx = u - ix, fy = v - iy;
                float s[4];
                for (int k = 0; k < 4; ++k) {
                    const float top = texel(ix, iy, k) * (1 - fx) + texel(ix + 1, iy, k) * fx;
                    const float bottom = texel(ix, iy + 1, k) * (1 - fx) + texel(ix + 1, iy + 1, k) * fx;
                    // Bilinear: blend across x on two rows, then across y between them.
                    s[k] = top * (1 - fy) + bottom * fy;
                }
                // Effective opacity is the filtered alpha times the tint's alpha.
                const float a = s[3] * tint.a;
                // There is no bounds check here: the caller must keep the whole size-by-size
                // square inside the sheet.
                float* d = &rgb[(std::size_t(y0 + y) * w + x0 + x) * 3];
                const float t[3] = {tint.r, tint.g, tint.b};
                for (int k = 0; k < 3; ++k)
                    d[k] = s[k] * t[k] * a + d[k] * (1 - a);
            }
    }
    bool save(const std::string& path) const
    {
        std::vector<unsigned char> out(rgb.size());
        for (std::size_t i = 0; i < rgb.size(); ++i)
            out[i] = (unsigned char)std::lround(std::clamp(rgb[i], 0.0f, 1.0f) * 255);
        // Three channels per pixel, rows w * 3 bytes apart.
        return stbi_write_png(path.c_str(), w, h, 3, out.data(), w * 3) != 0;
    }
};

bool write_sheet(const std::vector<Image>& images, const std::string& path)
{
    // One row per icon: 16, 20, 24, 32 and 60 px on the window background, 20 px
    // with the side bar's idle and active tints, 16 px on a green button.
    const Rgba bg{0.086f, 0.094f, 0.114f, 1}, bar{0.071f, 0.078f, 0.094f, 1};
    const int sizes[] = {16, 20, 24, 32, 60};
    // Eight 72 px columns: the five sizes, the two tinted side-bar cells and the green button
    // cell.
    const int row_h = 68, cols = 8, col_w = 72;
    Sheet sheet(cols * col_w, int(images.size()) * row_h, bg);
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Image& img = images[i];
        // The spinner is recognised by its name; its size columns show frame 2, the other columns
        // frame 0.
        const bool strip = img.name == "loading.png";
        const int frame_w = strip ? kSpinnerFrame : 0;
        const int y = int(i) * row_h + 4;
        // Every other row gets a slightly lighter stripe.
        if (i % 2)
            sheet.rect(0, int(i) * row_h, sheet.w, int(i + 1) * row_h, Rgba{0.10f, 0.11f, 0.13f, 1});
        int x = 4;
        for (int s : sizes) {
            sheet.draw(img, x, y, s, kWhite, frame_w, strip ? 2 : 0);
            x += col_w;
        }
        // A 32 px square of side-bar colour behind the 20 px icon.
        sheet.rect(x - 4, y - 4, x + 28, y + 28, bar);
        sheet.draw(img, x, y, 20, Rgba{0.7f, 0.7f, 0.7f, 1}, frame_w);
        x += col_w;
        sheet.rect(x - 4, y - 4, x + 28, y + 28, bar);
        sheet.draw(img, x, y, 20, Rgba{0.25f, 0.45f, 0.92f, 1}, frame_w);
        x += col_w;
        // A 24 px square of kBull with the 16 px icon inset by 4.
        sheet.rect(x, y, x + 24, y + 24, kBull);
        sheet.draw(img, x + 4, y + 4, 16, kWhite, frame_w);
    }
    return sheet.save(path);
}

} // namespace

int main(int argc, char** argv)
{
    // Without an output folder the tool prints its usage and exits with 2.
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_icons <output folder> [--sheet <file.png>]\n");
        return 2;
    }
    const std::string out_dir = argv[1];
    std::string sheet_path;
    // --sheet is recognised only as the second argument with a path after it; otherwise no sheet
    // is written.
    if (argc >= 4 && std::string(argv[2]) == "--sheet")
        sheet_path = argv[3];

    std::vector<Image> images;
    for (const Icon& icon : kIcons) {
        // Every icon canvas spans 24 design units, so its scale is size / 24.
        Canvas c(icon.size, icon.size, 24.0f);
        icon.draw(c);
        images.push_back({icon.name, icon.size, icon.size, c.rgba8()});
    }
    // The spinner strip is appended after every icon, so it is the last row of the sheet.
    const Canvas loading = draw_loading();
    images.push_back({"loading.png", loading.w, loading.h, loading.rgba8()});

    // The first failed write stops with exit code 1; files already written stay on disk.
    for (const Image& img : images) {
        const std::string path = out_dir + "/" + img.name;
        if (!stbi_write_png(path.c_str(), img.w, img.h, 4, img.rgba.data(), img.w * 4)) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    // The sheet is written only after every icon file succeeded, and only when a path was given.
    if (!sheet_path.empty() && !write_sheet(images, sheet_path)) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", sheet_path.c_str());
        return 1;
    }
    return 0;
}
