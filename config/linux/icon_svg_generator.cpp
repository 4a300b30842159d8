// Writes the maker's mark as a scalable icon, from the same geometry as the
// window icon: icon_svg_generator <output.svg>. The desktop icons of every
// size are rendered from it at build time.

#include <cstdio>

#include "config/maker_mark.hpp"

using namespace quenza::config::mark;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.svg>\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" viewBox=\"0 0 %g %g\">\n",
                 SIZE, SIZE, SIZE, SIZE);
    std::fprintf(out, "  <rect width=\"%g\" height=\"%g\" rx=\"%g\" fill=\"#fff\"/>\n", SIZE, SIZE, CORNER_RADIUS);
    // The peak as a polyline of quarter-pixel steps, as the window icon samples it.
    std::fprintf(out, "  <path fill=\"none\" stroke=\"#000\" stroke-width=\"%g\" stroke-linecap=\"round\" "
                      "stroke-linejoin=\"round\" d=\"M%g %g",
                 2 * LINE.halfWidth, LINE.startX, LINE.baseY);
    for (double x = LINE.peakStartX; x <= LINE.peakEndX; x += 0.25) {
        std::fprintf(out, " L%g %.4f", x, lineY(x));
    }
    std::fprintf(out, " L%g %g\"/>\n", LINE.endX, LINE.baseY);
    std::fprintf(out, "  <circle cx=\"%g\" cy=\"%g\" r=\"%g\" fill=\"none\" stroke=\"#000\" stroke-width=\"%g\"/>\n",
                 RING.x, RING.y, (RING.innerRadius + RING.outerRadius) / 2, RING.outerRadius - RING.innerRadius);
    std::fprintf(out, "</svg>\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
