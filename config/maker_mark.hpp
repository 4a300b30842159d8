#pragma once

// The maker's mark in a 32 x 32 square: a black line, flat, one rounded peak,
// flat again, ending in a small open ring, on white with rounded corners. The
// window icon is rasterised from it and the desktop icons are drawn from it,
// so both show the same mark.
namespace quenza::config::mark {

inline constexpr double SIZE = 32.0;
inline constexpr double CORNER_RADIUS = 6.0;

struct Line {
    double startX, endX, halfWidth, baseY;
    double peakStartX, peakEndX, peakHeight;
};
inline constexpr Line LINE{.startX = 4.0, .endX = 23.0, .halfWidth = 1.1, .baseY = 23.0,
                           .peakStartX = 10.0, .peakEndX = 22.0, .peakHeight = 15.0};

struct Ring {
    double x, y, innerRadius, outerRadius;
};
inline constexpr Ring RING{.x = 26.0, .y = 23.0, .innerRadius = 1.6, .outerRadius = 3.0};

constexpr double square(double value) { return value * value; }

// The line's height at x: the base, with one smooth peak between the peak's ends.
constexpr double lineY(double x) {
    if (x < LINE.peakStartX || x > LINE.peakEndX) {
        return LINE.baseY;
    }
    const double middle = (LINE.peakStartX + LINE.peakEndX) / 2.0;
    const double t = (x - middle) / ((LINE.peakEndX - LINE.peakStartX) / 2.0);
    return LINE.baseY - LINE.peakHeight * square(1.0 - t * t);
}

}  // namespace quenza::config::mark
