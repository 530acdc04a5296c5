// artwork: draws the update window's images, so that the artwork is ours and reproducible.
//
//   artwork OUTDIR   writes OUTDIR/logo.png (377x276, alpha), OUTDIR/spinner.gif (282x282,
//                    loops for ever), OUTDIR/textbg.png (325x45), and the program's icon as
//                    OUTDIR/icon.png (64x64) and OUTDIR/icon.ico (64, 48, 32 and 16 pixels)
//
// The images are laid over each other by the skin: the spinner sits at (52,2), the logo at
// (12,7), so spinner pixel (x,y) covers logo pixel (x+40,y-5). The spinner's arcs are blended here
// against the logo beneath them, because a GIF has no partial transparency.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;  // straight alpha, 0..1
};

Rgba rgb(int hex, double alpha = 1.0) {
    return {((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0, alpha};
}

Rgba mix(Rgba a, Rgba b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Source over destination, straight alpha.
Rgba over(Rgba src, Rgba dst) {
    const double a = src.a + dst.a * (1 - src.a);
    if (a <= 0) return {};
    auto channel = [&](double s, double d) { return (s * src.a + d * dst.a * (1 - src.a)) / a; };
    return {channel(src.r, dst.r), channel(src.g, dst.g), channel(src.b, dst.b), a};
}

// Coverage of a pixel by a shape whose signed distance (negative inside) at its centre is `d`.
double coverage(double d) { return std::clamp(0.5 - d, 0.0, 1.0); }

double smooth(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

struct Canvas {
    int width, height;
    std::vector<Rgba> pixels;
    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {}
    Rgba& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    const Rgba& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }

    // Paints every pixel with shade(x, y) over what is there (pixel centres at +0.5).
    template <typename Shade>
    void paint(Shade shade) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Rgba s = shade(x + 0.5, y + 0.5);
                if (s.a > 0) at(x, y) = over(s, at(x, y));
            }
        }
    }
};

// Signed distance to a rounded rectangle centred at (cx,cy) with half sizes hw,hh and radius r.
double roundedRectDistance(double x, double y, double cx, double cy, double hw, double hh, double r) {
    const double qx = std::abs(x - cx) - (hw - r);
    const double qy = std::abs(y - cy) - (hh - r);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - r;
}

// Signed distance to a convex polygon given counter-clockwise or clockwise (same sign rule).
double polygonDistance(double x, double y, const std::vector<std::pair<double, double>>& points) {
    double best = 1e9;
    bool inside = false;
    for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
        const auto [xi, yi] = points[i];
        const auto [xj, yj] = points[j];
        const double ex = xj - xi, ey = yj - yi;
        const double t = std::clamp(((x - xi) * ex + (y - yi) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
        best = std::min(best, std::hypot(x - xi - ex * t, y - yi - ey * t));
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside ? -best : best;
}

// --- the logo -------------------------------------------------------------------------------

constexpr double kEmblemX = 181, kEmblemY = 136;  // centre of the emblem, in logo pixels
constexpr double kDiscRadius = 132;

const Rgba kNavyDeep = rgb(0x070E24);
const Rgba kNavy = rgb(0x13295A);
const Rgba kBlue = rgb(0x2456A6);
const Rgba kCyan = rgb(0x5FDBFF);
const Rgba kGold = rgb(0xF2C66D);
const Rgba kGoldDark = rgb(0xA8742A);
const Rgba kIvory = rgb(0xFFF4DA);

Canvas drawLogo() {
    Canvas logo(377, 276);
    const double cx = kEmblemX, cy = kEmblemY;

    // Wings: two swept blades behind the disc, gold edged, reaching to the image's sides.
    for (int side : {-1, 1}) {
        auto blade = [&](double spread, double top, double bottom, double tipY) {
            return std::vector<std::pair<double, double>>{
                {cx + side * 96, cy + top}, {cx + side * spread, cy + tipY}, {cx + side * 96, cy + bottom}};
        };
        const auto upper = blade(side > 0 ? 192 : 179, -46, 18, -70);
        const auto lower = blade(side > 0 ? 174 : 161, 4, 62, 42);
        for (const auto* shape : {&upper, &lower}) {
            logo.paint([&](double x, double y) {
                const double d = polygonDistance(x, y, *shape);
                if (d > 1) return Rgba{};
                const double along = std::abs(x - cx) / 190.0;
                Rgba body = mix(kBlue, kNavy, along);
                body = mix(body, kGold, std::clamp(2.5 + d, 0.0, 1.0));  // 2 px gold edge
                body.a = coverage(d) * (1.0 - 0.35 * smooth(0.6, 1.0, along));
                return body;
            });
        }
    }

    // The disc: a deep radial gradient with a light from above, a gold bezel and a cyan inner rule.
    logo.paint([&](double x, double y) {
        const double r = std::hypot(x - cx, y - cy);
        if (r > kDiscRadius + 1) return Rgba{};
        const double light = std::hypot(x - cx, y - (cy - 60)) / 190.0;
        Rgba c = mix(kBlue, kNavyDeep, smooth(0.0, 1.0, light));
        const double bezel = std::abs(r - (kDiscRadius - 3)) - 3;  // 6 px ring at the rim
        Rgba gold = mix(kGold, kGoldDark, (y - (cy - kDiscRadius)) / (2 * kDiscRadius));
        c = mix(c, gold, coverage(bezel));
        const double rule = std::abs(r - 100) - 0.75;
        c = mix(c, rgb(0x3C8FD0), 0.7 * coverage(rule));
        c.a = coverage(r - kDiscRadius);
        return c;
    });

    // A soft glow behind the crystal.
    logo.paint([&](double x, double y) {
        const double r = std::hypot(x - cx, y - cy);
        Rgba glow = kCyan;
        glow.a = 0.45 * std::exp(-(r * r) / (2 * 38.0 * 38.0));
        return glow;
    });

    // The crystal: an elongated octahedron seen from the front, four facets in two tones.
    const double top = cy - 66, bottom = cy + 66, half = 40, waist = cy - 8;
    const std::vector<std::vector<std::pair<double, double>>> facets = {
        {{cx, top}, {cx - half, waist}, {cx, waist + 6}},
        {{cx, top}, {cx, waist + 6}, {cx + half, waist}},
        {{cx - half, waist}, {cx, bottom}, {cx, waist + 6}},
        {{cx, waist + 6}, {cx, bottom}, {cx + half, waist}},
    };
    const Rgba tones[] = {kIvory, kGold, kGold, kGoldDark};
    for (std::size_t i = 0; i < facets.size(); ++i) {
        logo.paint([&](double x, double y) {
            const double d = polygonDistance(x, y, facets[i]);
            if (d > 1) return Rgba{};
            Rgba c = mix(tones[i], kGoldDark, (y - top) / (bottom - top) * 0.5);
            c.a = coverage(d);
            return c;
        });
    }
    // A highlight along the crystal's upper left edge.
    logo.paint([&](double x, double y) {
        const double ex = -half, ey = waist - top;
        const double t = std::clamp(((x - cx) * ex + (y - top) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
        const double d = std::hypot(x - cx - ex * t, y - top - ey * t) - 1.0;
        Rgba c = rgb(0xFFFFFF, 0.8 * coverage(d) * (1 - t));
        return c;
    });

    // Four small stars around the crystal.
    const double stars[][3] = {{-62, -48, 7}, {58, -58, 5}, {66, 40, 6}, {-55, 52, 4}};
    for (const auto& s : stars) {
        logo.paint([&](double x, double y) {
            const double dx = std::abs(x - cx - s[0]), dy = std::abs(y - cy - s[1]);
            const double d = std::min(std::max(dx * 3.5, dy), std::max(dx, dy * 3.5)) - s[2];
            return rgb(0xE8FBFF, coverage(d));
        });
    }
    return logo;
}

// --- the spinner ----------------------------------------------------------------------------

constexpr int kSpinnerSize = 282;
constexpr int kSpinnerFrames = 30;  // a third of a turn, the spinner's symmetry
constexpr int kSpinnerDelayCs = 4;  // 40 ms per frame: one turn in 3.6 s
constexpr int kSpinnerToLogoX = 40, kSpinnerToLogoY = -5;

// Three comets on a track just inside the bezel, each with a fading tail, and three sparks that
// orbit the other way.
Canvas drawSpinnerFrame(int frame) {
    Canvas layer(kSpinnerSize, kSpinnerSize);
    const double cx = kSpinnerSize / 2.0, cy = kSpinnerSize / 2.0;
    const double phase = 2 * kPi / 3 * frame / kSpinnerFrames;
    const double trackRadius = 114, tailLength = 1.9;  // radians

    layer.paint([&](double x, double y) {
        const double r = std::hypot(x - cx, y - cy);
        if (r < 95 || r > 126) return Rgba{};
        double angle = std::atan2(y - cy, x - cx);
        Rgba out{};
        for (int k = 0; k < 3; ++k) {
            const double head = phase + k * 2 * kPi / 3;
            // How far behind the head this pixel lies, 0..2pi.
            double behind = std::fmod(head - angle + 4 * kPi, 2 * kPi);
            if (behind > tailLength + 0.2) continue;
            const double t = std::clamp(behind / tailLength, 0.0, 1.0);
            const double width = 5.5 * (1 - t) + 1.0;
            const double d = std::abs(r - trackRadius) - width / 2;
            const double alpha = coverage(d) * std::pow(1 - t, 1.6);
            Rgba c = mix(rgb(0xFFFFFF), kCyan, std::min(1.0, t * 3));
            c.a = alpha;
            const double hx = cx + trackRadius * std::cos(head), hy = cy + trackRadius * std::sin(head);
            const double hd = std::hypot(x - hx, y - hy);
            Rgba glow = rgb(0xCFF6FF, 0.55 * std::exp(-hd * hd / (2 * 5.0 * 5.0)));
            out = over(glow, over(c, out));
        }
        for (int k = 0; k < 3; ++k) {
            const double a = -phase * 1.5 + k * 2 * kPi / 3 + kPi / 3;
            const double sx = cx + 104 * std::cos(a), sy = cy + 104 * std::sin(a);
            const double d = std::hypot(x - sx, y - sy);
            out = over(rgb(0xFFE3A0, 0.9 * std::exp(-d * d / (2 * 1.6 * 1.6))), out);
        }
        return out;
    });
    return layer;
}

// --- writers --------------------------------------------------------------------------------

std::uint8_t byte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

bool writePng(const Canvas& canvas, const std::string& path) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, canvas.width, canvas.height, 32, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) return false;
    for (int y = 0; y < canvas.height; ++y) {
        auto* row = static_cast<std::uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(y) * surface->pitch;
        for (int x = 0; x < canvas.width; ++x) {
            const Rgba& p = canvas.at(x, y);
            row[4 * x + 0] = byte(p.r);
            row[4 * x + 1] = byte(p.g);
            row[4 * x + 2] = byte(p.b);
            row[4 * x + 3] = byte(p.a);
        }
    }
    const bool ok = IMG_SavePNG(surface, path.c_str()) == 0;
    SDL_FreeSurface(surface);
    return ok;
}

// The spinner: every frame blended over the logo beneath it, one palette for all frames (so the
// colours do not shimmer from frame to frame), index 255 transparent, looping for ever.
bool writeSpinner(const Canvas& logo, const std::string& path) {
    constexpr int n = kSpinnerSize;
    const std::size_t frameSize = static_cast<std::size_t>(n) * n;
    const std::size_t total = frameSize * kSpinnerFrames;
    std::vector<GifByteType> red(total), green(total), blue(total), index(total);
    std::vector<bool> transparent(total);
    for (int f = 0; f < kSpinnerFrames; ++f) {
        const Canvas layer = drawSpinnerFrame(f);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const std::size_t i = f * frameSize + static_cast<std::size_t>(y) * n + x;
                const Rgba& s = layer.at(x, y);
                const int lx = x + kSpinnerToLogoX, ly = y + kSpinnerToLogoY;
                const bool onLogo = lx >= 0 && ly >= 0 && lx < logo.width && ly < logo.height;
                const Rgba beneath = onLogo ? logo.at(lx, ly) : Rgba{};
                if (s.a < 1.0 / 255 || beneath.a < 0.99) {
                    transparent[i] = true;
                    continue;
                }
                const Rgba c = over(s, beneath);
                red[i] = byte(c.r);
                green[i] = byte(c.g);
                blue[i] = byte(c.b);
            }
        }
    }
    int colours = 255;
    std::vector<GifColorType> palette(256);
    if (GifQuantizeBuffer(n, n * kSpinnerFrames, &colours, red.data(), green.data(), blue.data(), index.data(),
                          palette.data()) != GIF_OK) {
        return false;
    }
    constexpr int kTransparent = 255;
    ColorMapObject* map = GifMakeMapObject(256, palette.data());
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (gif == nullptr || map == nullptr) {
        GifFreeMapObject(map);
        return false;
    }
    bool ok = true;
    EGifSetGifVersion(gif, true);
    ok = ok && EGifPutScreenDesc(gif, n, n, 8, 0, map) == GIF_OK;
    // The application extension that makes viewers loop: count 0 = for ever.
    const GifByteType netscape[] = "NETSCAPE2.0";
    const GifByteType loop[] = {1, 0, 0};
    ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK;
    ok = ok && EGifPutExtensionBlock(gif, 11, netscape) == GIF_OK;
    ok = ok && EGifPutExtensionBlock(gif, 3, loop) == GIF_OK;
    ok = ok && EGifPutExtensionTrailer(gif) == GIF_OK;
    std::vector<GifPixelType> line(n);
    for (int f = 0; ok && f < kSpinnerFrames; ++f) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_BACKGROUND;
        control.UserInputFlag = false;
        control.DelayTime = kSpinnerDelayCs;
        control.TransparentColor = kTransparent;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
             EGifPutImageDesc(gif, 0, 0, n, n, false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const std::size_t i = f * frameSize + static_cast<std::size_t>(y) * n + x;
                line[x] = transparent[i] ? kTransparent : index[i];
            }
            ok = EGifPutLine(gif, line.data(), n) == GIF_OK;
        }
    }
    ok = (EGifCloseFile(gif, &error) == GIF_OK) && ok;
    GifFreeMapObject(map);
    return ok;
}

// The backdrop of the status texts: a dark pill with a fine light rim and a sheen on its top half.
Canvas drawTextBackdrop() {
    Canvas pill(325, 45);
    pill.paint([&](double x, double y) {
        const double d = roundedRectDistance(x, y, 162.5, 22.5, 162.5 - 1, 22.5 - 1, 21.5);
        if (d > 1) return Rgba{};
        Rgba c = mix(rgb(0x1B376E), rgb(0x0A1634), y / 45.0);
        c = mix(c, rgb(0x2E5FA8), 0.35 * (1 - smooth(0, 22, y)) * (1 - smooth(120, 162, std::abs(x - 162.5))));
        c = mix(c, rgb(0x8FD8FF), 0.85 * coverage(std::abs(d + 0.75) - 0.75));
        c.a = coverage(d);
        return c;
    });
    return pill;
}

// The program's icon: the logo's disc, scaled down to size x size by averaging (alpha-weighted).
Canvas drawIcon(const Canvas& logo, int size) {
    Canvas icon(size, size);
    const int side = static_cast<int>(2 * kDiscRadius) + 2;
    const int left = static_cast<int>(kEmblemX) - side / 2, top = static_cast<int>(kEmblemY) - side / 2;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            int n = 0;
            for (int sy = y * side / size; sy < (y + 1) * side / size; ++sy) {
                for (int sx = x * side / size; sx < (x + 1) * side / size; ++sx, ++n) {
                    const int lx = left + sx, ly = top + sy;
                    if (lx < 0 || ly < 0 || lx >= logo.width || ly >= logo.height) continue;
                    const Rgba& p = logo.at(lx, ly);
                    r += p.r * p.a;
                    g += p.g * p.a;
                    b += p.b * p.a;
                    a += p.a;
                }
            }
            if (a > 0) icon.at(x, y) = {r / a, g / a, b / a, a / n};
        }
    }
    return icon;
}

void putLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// One icon image as an .ico file holds it: a BITMAPINFOHEADER whose height counts the colour
// bitmap and the mask together, the colour bitmap as 32-bit BGRA with straight alpha, then the
// 1-bit AND mask (1 where the pixel is transparent); both bottom row first, rows padded to 4 bytes.
std::string iconImage(const Canvas& icon) {
    const int w = icon.width, h = icon.height;
    const int maskStride = (w + 31) / 32 * 4;
    std::string out;
    putLe(out, 40, 4);  // biSize
    putLe(out, static_cast<std::uint32_t>(w), 4);
    putLe(out, static_cast<std::uint32_t>(2 * h), 4);
    putLe(out, 1, 2);   // biPlanes
    putLe(out, 32, 2);  // biBitCount
    putLe(out, 0, 4);   // BI_RGB
    putLe(out, static_cast<std::uint32_t>(w * 4 * h + maskStride * h), 4);
    putLe(out, 0, 4);  // pixels per metre, x and y
    putLe(out, 0, 4);
    putLe(out, 0, 4);  // colours used, important
    putLe(out, 0, 4);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const Rgba& p = icon.at(x, y);
            const std::uint8_t a = byte(p.a);
            // A transparent pixel is black too, so a mask-only (non-alpha) drawing leaves it alone.
            out.push_back(static_cast<char>(a == 0 ? 0 : byte(p.b)));
            out.push_back(static_cast<char>(a == 0 ? 0 : byte(p.g)));
            out.push_back(static_cast<char>(a == 0 ? 0 : byte(p.r)));
            out.push_back(static_cast<char>(a));
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        std::string row(static_cast<std::size_t>(maskStride), '\0');
        for (int x = 0; x < w; ++x) {
            if (byte(icon.at(x, y).a) == 0) row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
        }
        out += row;
    }
    return out;
}

// An .ico file: the ICONDIR header, one 16-byte entry per image, then the images.
bool writeIco(const std::vector<Canvas>& icons, const std::string& path) {
    std::vector<std::string> images;
    for (const Canvas& icon : icons) images.push_back(iconImage(icon));
    std::string out;
    putLe(out, 0, 2);  // reserved
    putLe(out, 1, 2);  // 1: icons
    putLe(out, static_cast<std::uint32_t>(icons.size()), 2);
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * icons.size());
    for (std::size_t i = 0; i < icons.size(); ++i) {
        out.push_back(static_cast<char>(icons[i].width));  // below 256 here, so no 0 = 256
        out.push_back(static_cast<char>(icons[i].height));
        putLe(out, 0, 2);   // no palette, reserved
        putLe(out, 1, 2);   // planes
        putLe(out, 32, 2);  // bits per pixel
        putLe(out, static_cast<std::uint32_t>(images[i].size()), 4);
        putLe(out, offset, 4);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const std::string& image : images) out += image;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    file.close();
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    const bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
    // An option it does not know is not a folder to write into.
    if (argc != 2 || help || argv[1][0] == '-') {
        if (argc == 2 && !help) std::fprintf(stderr, "artwork: unknown option %s\n", argv[1]);
        std::fprintf(help ? stdout : stderr,
                     "usage: artwork OUTDIR\n"
                     "Draws the update window's images into OUTDIR: logo.png (377x276), spinner.gif "
                     "(282x282, loops for ever), textbg.png (325x45), icon.png (64x64) and icon.ico "
                     "(64, 48, 32 and 16 pixels).\n");
        return help ? 0 : 2;
    }
    const std::string out = argv[1];
    const Canvas logo = drawLogo();
    // Largest first: a reader that takes only the first image gets the best one.
    std::vector<Canvas> icons;
    for (int size : {64, 48, 32, 16}) icons.push_back(drawIcon(logo, size));
    if (!writePng(logo, out + "/logo.png") || !writeSpinner(logo, out + "/spinner.gif") ||
        !writePng(drawTextBackdrop(), out + "/textbg.png") || !writePng(icons.front(), out + "/icon.png")) {
        std::fprintf(stderr, "artwork: cannot write the images into %s: %s\n", out.c_str(), SDL_GetError());
        return 1;
    }
    if (!writeIco(icons, out + "/icon.ico")) {
        std::fprintf(stderr, "artwork: cannot write %s/icon.ico\n", out.c_str());
        return 1;
    }
    return 0;
}
