#include "src/window/page_fonts.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <vector>

namespace quenza::window {

namespace {

struct PatternRelease {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using FcPatternHandle = std::unique_ptr<FcPattern, PatternRelease>;

// WebKit lets fontconfig substitute for these, so they always give a font.
constexpr std::array GENERIC_FAMILIES = {"serif",         "sans-serif", "sans",         "monospace",
                                         "cursive",       "fantasy",    "system-ui",    "ui-serif",
                                         "ui-sans-serif", "ui-monospace", "ui-rounded", "emoji",
                                         "math",          "fangsong"};

bool sameFamilyName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool isGenericFamily(std::string_view family) {
    return std::any_of(GENERIC_FAMILIES.begin(), GENERIC_FAMILIES.end(),
                       [&](const char* generic) { return sameFamilyName(family, generic); });
}

std::string_view trimmedItem(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

/** The items of a CSS family list as written; empty when a quote is left open. */
std::vector<std::string_view> familyItems(std::string_view stack) {
    std::vector<std::string_view> found;
    size_t start = 0;
    char quote = 0;
    for (size_t i = 0; i < stack.size(); ++i) {
        const char c = stack[i];
        if (quote != 0) {
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ',') {
            found.push_back(trimmedItem(stack.substr(start, i - start)));
            start = i + 1;
        }
    }
    if (quote != 0) return {};
    found.push_back(trimmedItem(stack.substr(start)));
    return found;
}

/** The family an item names: a quoted string unquoted, or its identifiers with single spaces. */
std::string familyNamed(std::string_view item) {
    std::string family;
    if (!item.empty() && (item.front() == '"' || item.front() == '\'')) {
        for (size_t i = 1; i + 1 < item.size(); ++i) {
            if (item[i] == '\\' && i + 2 < item.size()) ++i;
            family += item[i];
        }
        return family;
    }
    for (const char c : item) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!family.empty() && family.back() != ' ') family += ' ';
        } else {
            family += c;
        }
    }
    return family;
}

bool hasFontOfFamily(FcConfig* config, const char* family) {
    FcPatternHandle pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcObjectSet* only = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(config, pattern.get(), only);
    FcObjectSetDestroy(only);
    const bool found = fonts != nullptr && fonts->nfont > 0;
    if (fonts != nullptr) FcFontSetDestroy(fonts);
    return found;
}

/**
 * Whether WebKit could take a font for `family`: it accepts a match of the first
 * family the configuration gives, or of a strong alias of it, which is any family
 * up to the last one bound strongly or as the same. Whenever the configuration
 * puts another family first, the family stays.
 */
bool mayGiveFont(FcConfig* config, const std::string& family) {
    FcPatternHandle pattern(FcPatternCreate());
    if (!FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()))) return true;
    if (!FcConfigSubstitute(config, pattern.get(), FcMatchPattern)) return true;
    FcDefaultSubstitute(pattern.get());
    std::vector<std::string> families;
    int lastBound = -1;
    FcValue value;
    FcValueBinding binding;
    for (int id = 0; FcPatternGetWithBinding(pattern.get(), FC_FAMILY, id, &value, &binding) == FcResultMatch; ++id) {
        if (value.type != FcTypeString) return true;
        families.emplace_back(reinterpret_cast<const char*>(value.u.s));
        if (binding != FcValueBindingWeak) lastBound = id;
    }
    if (families.empty() || !sameFamilyName(families.front(), family)) return true;
    for (int id = 0; id <= lastBound; ++id) {
        if (hasFontOfFamily(config, families[id].c_str())) return true;
    }
    return false;
}

}  // namespace

std::string fontStackWithoutMissing(std::string_view stack, FcConfig* config) {
    const std::vector<std::string_view> written = familyItems(stack);
    if (written.empty()) return std::string(stack);
    std::string kept;
    for (const std::string_view item : written) {
        const std::string family = familyNamed(item);
        if (family.empty()) return std::string(stack);
        if (!isGenericFamily(family) && !mayGiveFont(config, family)) continue;
        if (!kept.empty()) kept += ", ";
        kept += item;
    }
    return kept.empty() ? std::string(stack) : kept;
}

std::string pageFontSheet(FcConfig* config) {
    const std::string sans = fontStackWithoutMissing(PAGE_SANS_STACK, config);
    const std::string mono = fontStackWithoutMissing(PAGE_MONO_STACK, config);
    if (sans == PAGE_SANS_STACK && mono == PAGE_MONO_STACK) return {};
    // A user sheet: only an important declaration outweighs the page's theme.
    return ":root { --font-sans: " + sans + " !important; --font-mono: " + mono + " !important; }";
}

}  // namespace quenza::window
