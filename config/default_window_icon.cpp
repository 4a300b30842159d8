/*
 * Draws the icon at compile time by asking, for each pixel's centre, whether it lies inside the
 * rounded square and then whether it touches the mark's line or ring.
 */
#include "config/default_window_icon.hpp"

#include "config/maker_mark.hpp"

namespace quenza::config {
namespace {

constexpr int N = DEFAULT_ICON_SIZE;
using Pixels = std::array<std::uint8_t, N * N * 4>;

using namespace mark;

// The line's points every quarter pixel, each with its half width around it.
constexpr bool onLine(double px, double py) {
    for (double x = LINE.startX; x <= LINE.endX; x += 0.25) {
        if (square(px - x) + square(py - lineY(x)) <= square(LINE.halfWidth)) {
            return true;
        }
    }
    return false;
}

constexpr bool onRing(double px, double py) {
    // Compares squared distances, so no square root is needed.
    const double d2 = square(px - RING.x) + square(py - RING.y);
    return d2 >= square(RING.innerRadius) && d2 <= square(RING.outerRadius);
}

// Inside the square with its corners rounded off.
constexpr bool insideSquare(double px, double py) {
    constexpr double r = CORNER_RADIUS;
    // Clamps the point into the square shrunk by r on each side. Away from the corners only one
    // coordinate moves, and by at most r; near a corner the nearest point is the arc's centre.
    const double cx = px < r ? r : (px > N - r ? N - r : px);
    const double cy = py < r ? r : (py > N - r ? N - r : py);
    return square(px - cx) + square(py - cy) <= square(r);
}

constexpr Pixels drawIcon() {
    Pixels pixels{};
    for (int row = 0; row < N; ++row) {
        for (int column = 0; column < N; ++column) {
            const double px = column + 0.5;
            const double py = row + 0.5;
            const int at = (row * N + column) * 4;
            if (!insideSquare(px, py)) {
                continue;  // transparent corner
            }
            const std::uint8_t shade = onLine(px, py) || onRing(px, py) ? 0 : 255;
            pixels[at] = shade;
            pixels[at + 1] = shade;
            pixels[at + 2] = shade;
            pixels[at + 3] = 255;
        }
    }
    return pixels;
}

// constexpr here forces the drawing to run in the compiler, so the accessor only returns a
// reference.
constexpr Pixels ICON = drawIcon();

}  // namespace

const Pixels& defaultWindowIcon() { return ICON; }

}  // namespace quenza::config
