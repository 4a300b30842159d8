// The page's font stacks without the families this machine cannot give it.
//
// For each family of a stack that has no font, WebKit asks fontconfig for a
// match and then whether the match is a strong alias of it, for every size
// and weight the page uses: tens of milliseconds of the first layout on a
// desktop with few fonts. A family is left out only where WebKit would skip
// it too, so the page is drawn in the same fonts.

#pragma once

#include <fontconfig/fontconfig.h>

#include <string>
#include <string_view>

namespace quenza::window {

/** The page's stacks (ui/src/index.css, its theme's --font-sans and --font-mono), as CSS. */
inline constexpr std::string_view PAGE_SANS_STACK =
    R"(Roboto, "Noto Sans", Arial, sans-serif, "Apple Color Emoji", "Segoe UI Emoji", "Segoe UI Symbol", "Noto Color Emoji")";
inline constexpr std::string_view PAGE_MONO_STACK = R"("Liberation Mono", "Courier New", monospace)";

/**
 * `stack` (a CSS font-family list) without the families for which fontconfig
 * (`config`, or the current configuration when null) has no font of their own
 * nor of a family it binds to them strongly; generic families always stay.
 * Answers the stack as it came if it cannot be read.
 */
std::string fontStackWithoutMissing(std::string_view stack, FcConfig* config = nullptr);

/** A style sheet giving the page its stacks without the missing families; empty when none is missing. */
std::string pageFontSheet(FcConfig* config = nullptr);

}  // namespace quenza::window
