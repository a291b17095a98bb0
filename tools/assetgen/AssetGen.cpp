// Draws the editor's images at build time: the knob cap and the film-grain overlay. Everything
// comes from fixed formulas and seeded generators, so the same source always writes the same
// files. Plain libpng rather than JUCE, so this builds in seconds and before the plug-in.
//
//   dov_assetgen <output folder>
//
// Writes knob_face_satin.png (512 x 512) and grain_overlay.png (960 x 640), 8-bit RGBA.

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// splitmix64: tiny, seedable, and the same on every platform (unlike rand()).
struct Rng
{
    std::uint64_t state;

    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    double uniform() { return double(next() >> 11) * 0x1.0p-53; } // [0, 1)

    double gaussian()
    {
        const double u = 1.0 - uniform(); // (0, 1], keeps log finite
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * pi * uniform());
    }
};

struct Image
{
    int width, height;
    std::vector<std::uint8_t> rgba;

    Image(int w, int h) : width(w), height(h), rgba(std::size_t(w) * std::size_t(h) * 4, 0) {}
};

// Written beside the target and renamed, so an interrupted run leaves no truncated image behind.
bool writePng(const std::string& path, const Image& image)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGBA;
    const std::string partial = path + ".partial";
    if (!png_image_write_to_file(&png, partial.c_str(), 0, image.rgba.data(), 0, nullptr))
    {
        std::fprintf(stderr, "dov_assetgen: %s: %s\n", partial.c_str(), png.message);
        png_image_free(&png);
        std::remove(partial.c_str());
        return false;
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0)
    {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

// Smooth 1-D value noise in [-1, 1] that repeats every `period` lattice cells.
class Noise1D
{
public:
    Noise1D(int period, std::uint64_t seed) : values(std::size_t(period))
    {
        Rng rng{seed};
        for (auto& v : values)
            v = rng.uniform() * 2.0 - 1.0;
    }

    double operator()(double x) const
    {
        const double cell = std::floor(x);
        const double t = x - cell;
        const auto n = long(values.size());
        const long i = ((long(cell) % n) + n) % n;
        const double s = t * t * (3.0 - 2.0 * t);
        return values[std::size_t(i)] * (1.0 - s) + values[std::size_t((i + 1) % n)] * s;
    }

private:
    std::vector<double> values;
};

double smoothstep(double edge0, double edge1, double x)
{
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

struct Vec3
{
    double x, y, z;
    double dot(const Vec3& o) const { return x * o.x + y * o.y + z * o.z; }
    Vec3 normalised() const
    {
        const double l = std::sqrt(dot(*this));
        return {x / l, y / l, z / l};
    }
};

struct Colour
{
    double r, g, b;
    Colour operator*(double k) const { return {r * k, g * k, b * k}; }
    Colour operator+(const Colour& o) const { return {r + o.r, g + o.g, b + o.b}; }
};

// The cap seen from above: a brushed satin face with concentric grooves, a rounded raised bead
// around it, a dark groove and a dark sloping skirt. Lit from the upper left; y grows downwards.
class KnobCap
{
public:
    static constexpr int size = 512;
    static constexpr double radius = 253.0; // leaves room for the anti-aliased edge

    KnobCap()
        : fine(4096, 11), medium(2048, 12), coarse(1024, 13), wobble(24, 14), streaks(48, 15),
          light(Vec3{-0.56, -0.64, 0.78}.normalised()),
          halfway(Vec3{light.x, light.y, light.z + 1.0}.normalised()),
          lightAngle(std::atan2(light.y, light.x))
    {
    }

    // Colour at a point (pixels from the centre) inside the cap.
    Colour shade(double x, double y) const
    {
        const double r = std::sqrt(x * x + y * y);
        const double rho = r / radius;
        const double ux = r > 1e-9 ? x / r : 0.0, uy = r > 1e-9 ? y / r : 0.0;
        const double phi = std::atan2(y, x);

        // Concentric brushing: fine grooves whose radius wobbles a little around the cap (less
        // near the centre, where a wobble would show the rings as polygons).
        const double rw = r + 1.6 * std::min(1.0, r / 90.0) * wobble(phi / (2.0 * pi) * 24.0);
        const double brush = 0.5 * fine(rw * 1.15) + 0.32 * medium(rw * 0.42) + 0.22 * coarse(rw * 0.11);
        // Some turns of the grooves catch the light more than others.
        const double streak = 0.75 + 0.25 * streaks(phi / (2.0 * pi) * 48.0 + rw * 0.015);

        if (rho < faceEdge)
            return face(rho, ux, uy, phi, brush, streak);
        if (rho < beadEdge)
            return bead(rho, ux, uy, brush);
        if (rho < grooveEdge)
            return groove(rho, ux, uy);
        return skirt(rho, ux, uy);
    }

private:
    static constexpr double faceEdge = 0.755, beadEdge = 0.862, grooveEdge = 0.884;

    Noise1D fine, medium, coarse, wobble, streaks;
    Vec3 light, halfway;
    double lightAngle;

    // A surface normal tilted by `tilt` radians away from the centre (towards it when negative).
    static Vec3 tilted(double tilt, double ux, double uy)
    {
        return {std::sin(tilt) * ux, std::sin(tilt) * uy, std::cos(tilt)};
    }

    double diffuse(const Vec3& n) const { return std::max(0.0, n.dot(light)); }
    double specular(const Vec3& n, double power) const { return std::pow(std::max(0.0, n.dot(halfway)), power); }

    Colour face(double rho, double ux, double uy, double phi, double brush, double streak) const
    {
        const Colour satin{0.85, 0.836, 0.804};
        // A faint dome, so the face darkens gently away from the light.
        const Vec3 n = tilted(0.16 * rho / faceEdge, ux, uy);
        Colour c = satin * ((0.44 + 0.70 * diffuse(n)) * (1.0 + 0.045 * brush));

        // Anisotropic sheen of concentric grooves: brightest where the groove runs across the
        // light, a bow-tie through the centre, its upper-left wing the stronger.
        const double tx = -uy, ty = ux; // groove direction
        const double across = tx * halfway.x + ty * halfway.y;
        double sheen = std::pow(1.0 - across * across, 40.0);
        const double towardsLight = std::cos(phi - lightAngle);
        sheen *= 0.28 + 0.72 * (0.5 + 0.5 * towardsLight);
        sheen *= (0.55 + 0.45 * smoothstep(0.0, 0.5, rho)) * streak * (1.0 + 0.45 * brush);
        // A broad soft glow towards the light, so the face reads as satin, not mirror.
        const double gx = ux * rho + 0.32, gy = uy * rho + 0.38;
        const double glow = std::exp(-(gx * gx + gy * gy) / 0.18);

        const Colour warmWhite{1.0, 0.985, 0.955};
        c = c + warmWhite * (0.26 * sheen + 0.08 * glow);
        // The face meets the bead in a slight shadow.
        return c * (1.0 - 0.22 * smoothstep(faceEdge - 0.03, faceEdge, rho));
    }

    Colour bead(double rho, double ux, double uy, double brush) const
    {
        // A rounded bead: the normal sweeps from facing the centre to facing out.
        const double t = (rho - faceEdge) / (beadEdge - faceEdge);
        const Vec3 n = tilted(-1.05 * std::cos(pi * t), ux, uy);
        const Colour metal{0.84, 0.826, 0.795};
        const Colour c = metal * ((0.16 + 0.95 * diffuse(n)) * (1.0 + 0.03 * brush));
        return c + Colour{1.0, 0.99, 0.97} * (0.55 * specular(n, 28.0));
    }

    Colour groove(double rho, double ux, double uy) const
    {
        const double t = (rho - beadEdge) / (grooveEdge - beadEdge);
        const Vec3 n = tilted(0.5 * (t - 0.5), ux, uy);
        return Colour{0.05, 0.048, 0.046} * (0.6 + 0.4 * diffuse(n));
    }

    Colour skirt(double rho, double ux, double uy) const
    {
        // Rises out of the groove on a rounded edge, then falls away over a rounded shoulder.
        const double tilt = -0.55 + 0.85 * smoothstep(grooveEdge, 0.905, rho)
                          + 1.0 * smoothstep(0.935, 1.0, rho);
        const Vec3 n = tilted(tilt, ux, uy);
        const Colour black{0.15, 0.145, 0.14};
        const Colour c = black * (0.55 + 1.25 * diffuse(n));
        // A faint lit edge all round, so the silhouette holds on a dark panel too.
        const double edge = 0.07 * smoothstep(0.972, 0.992, rho);
        return c + Colour{0.9, 0.9, 0.88} * (0.28 * specular(n, 22.0) + edge);
    }
};

Image drawKnob()
{
    const KnobCap cap;
    constexpr int n = KnobCap::size;
    constexpr int grid = 4; // 4 x 4 samples per pixel: the edge and the rings are anti-aliased
    const double centre = n * 0.5;
    Image image(n, n);
    Rng dither{0x6b6e6f62};

    for (int py = 0; py < n; ++py)
    {
        for (int px = 0; px < n; ++px)
        {
            Colour sum{0, 0, 0};
            int inside = 0;
            for (int sy = 0; sy < grid; ++sy)
            {
                for (int sx = 0; sx < grid; ++sx)
                {
                    const double x = px + (sx + 0.5) / grid - centre;
                    const double y = py + (sy + 0.5) / grid - centre;
                    if (x * x + y * y >= KnobCap::radius * KnobCap::radius)
                        continue;
                    sum = sum + cap.shade(x, y);
                    ++inside;
                }
            }
            auto* out = &image.rgba[(std::size_t(py) * n + std::size_t(px)) * 4];
            if (inside == 0)
                continue; // transparent black
            const Colour c = sum * (1.0 / inside);
            // Highlights roll off instead of clipping flat.
            const auto rollOff = [](double v) { return v < 0.86 ? v : 0.86 + 0.14 * (1.0 - std::exp((0.86 - v) / 0.14)); };
            // Dithered, so the smooth gradients show no banding.
            for (int ch = 0; ch < 3; ++ch)
            {
                const double v = rollOff(ch == 0 ? c.r : ch == 1 ? c.g : c.b);
                out[ch] = std::uint8_t(std::clamp(std::floor(v * 255.0 + dither.uniform()), 0.0, 255.0));
            }
            out[3] = std::uint8_t(std::lround(255.0 * inside / (grid * grid)));
        }
    }
    return image;
}

// One warm grey everywhere; only the opacity varies, pixel by pixel, between 8 and 60.
Image drawGrain()
{
    Image image(960, 640);
    Rng rng{0x6772616e};
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
    {
        image.rgba[i] = 150;
        image.rgba[i + 1] = 146;
        image.rgba[i + 2] = 138;
        image.rgba[i + 3] = std::uint8_t(std::clamp(std::lround(44.6 + 9.0 * rng.gaussian()), 8L, 60L));
    }
    return image;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: dov_assetgen <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const bool ok = writePng(folder + "/knob_face_satin.png", drawKnob())
                 && writePng(folder + "/grain_overlay.png", drawGrain());
    return ok ? 0 : 1;
}
