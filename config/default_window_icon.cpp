#include "config/default_window_icon.hpp"

namespace quenza::config {
namespace {

constexpr int N = DEFAULT_ICON_SIZE;
using Pixels = std::array<std::uint8_t, N * N * 4>;

constexpr double square(double value) { return value * value; }

// The mark's line: flat, one rounded peak, flat again, ending at x = 23.
constexpr double lineY(double x) {
    if (x < 10.0 || x > 22.0) {
        return 23.0;
    }
    const double t = (x - 16.0) / 6.0;
    return 23.0 - 15.0 * square(1.0 - t * t);
}

constexpr bool onLine(double px, double py) {
    for (double x = 4.0; x <= 23.0; x += 0.25) {
        if (square(px - x) + square(py - lineY(x)) <= square(1.1)) {
            return true;
        }
    }
    return false;
}

constexpr bool onRing(double px, double py) {
    const double d2 = square(px - 26.0) + square(py - 23.0);
    return d2 >= square(1.6) && d2 <= square(3.0);
}

// Inside the square with corners of radius 6 rounded off.
constexpr bool insideSquare(double px, double py) {
    constexpr double r = 6.0;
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

constexpr Pixels ICON = drawIcon();

}  // namespace

const Pixels& defaultWindowIcon() { return ICON; }

}  // namespace quenza::config
