// The page's font stacks lose only the families WebKit would pass over: checked
// against a fontconfig set-up of one font of this machine and a few aliases.

#include "src/window/page_fonts.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace quenza::window {
namespace {

struct OneFont {
    std::string file;
    std::string family;
};

// Any scalable font this machine has: the test's configuration holds it alone.
OneFont someInstalledFont() {
    FcPattern* any = FcPatternCreate();
    FcPatternAddBool(any, FC_SCALABLE, FcTrue);
    FcObjectSet* wanted = FcObjectSetBuild(FC_FILE, FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, any, wanted);
    OneFont found;
    for (int i = 0; fonts != nullptr && i < fonts->nfont && found.file.empty(); ++i) {
        FcChar8* file = nullptr;
        FcChar8* family = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch &&
            FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch) {
            found = {reinterpret_cast<const char*>(file), reinterpret_cast<const char*>(family)};
        }
    }
    if (fonts != nullptr) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(wanted);
    FcPatternDestroy(any);
    return found;
}

class PageFontsTest : public ::testing::Test {
protected:
    void SetUp() override {
        font = someInstalledFont();
        ASSERT_FALSE(font.file.empty()) << "no scalable font on this machine";
        config = FcConfigCreate();
        const std::string rules = "<fontconfig>"
                                  "<alias binding=\"same\"><family>Same Qzx</family><accept><family>" + font.family +
                                  "</family></accept></alias>"
                                  "<alias binding=\"same\"><family>Same Gone Qzx</family><accept><family>Gone Qzx"
                                  "</family></accept></alias>"
                                  "<alias><family>Weak Qzx</family><default><family>" + font.family +
                                  "</family></default></alias>"
                                  "<alias><family>Preferred Qzx</family><prefer><family>" + font.family +
                                  "</family></prefer></alias>"
                                  "</fontconfig>";
        ASSERT_TRUE(FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules.c_str()), FcTrue));
        ASSERT_TRUE(FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(font.file.c_str())));
    }
    void TearDown() override {
        if (config != nullptr) FcConfigDestroy(config);
    }
    OneFont font;
    FcConfig* config = nullptr;
};

TEST_F(PageFontsTest, KeepsWhatCanGiveAFontAndDropsTheRest) {
    const std::string present = "\"" + font.family + "\"";
    const struct {
        std::string stack;
        std::string kept;
    } cases[] = {
        {present + ", \"Missing Qzx\", sans-serif", present + ", sans-serif"},
        {"Missing Qzx, " + present, present},
        // a strong alias with a font stays; one without loses its family
        {"\"Same Qzx\", \"Same Gone Qzx\", monospace", "\"Same Qzx\", monospace"},
        // a weak alias is no font of the family's own
        {"\"Weak Qzx\", serif", "serif"},
        // the configuration puts another family first: WebKit takes that one
        {"'Preferred Qzx', serif", "'Preferred Qzx', serif"},
        // generic families, quoted or not, always stay
        {"\"Missing Qzx\", system-ui, \"sans-serif\", emoji", "system-ui, \"sans-serif\", emoji"},
        {"  Missing   Qzx  ,  ui-monospace ", "ui-monospace"},
        // nothing would be left, or the list cannot be read: as it came
        {"\"Missing Qzx\"", "\"Missing Qzx\""},
        {"\"Missing Qzx, serif", "\"Missing Qzx, serif"},
        {"serif,, \"Missing Qzx\"", "serif,, \"Missing Qzx\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fontStackWithoutMissing(c.stack, config), c.kept) << c.stack;
    }
}

TEST_F(PageFontsTest, TheSheetGivesThePageItsStacksWithoutTheMissingFamilies) {
    const std::string sheet = pageFontSheet(config);
    EXPECT_EQ(sheet, ":root { --font-sans: sans-serif !important; --font-mono: monospace !important; }");
    FcConfig* everything = FcConfigCreate();
    const std::string rules = "<fontconfig><match><edit name=\"family\" mode=\"assign\" binding=\"strong\"><string>" +
                              font.family + "</string></edit></match></fontconfig>";
    ASSERT_TRUE(FcConfigParseAndLoadFromMemory(everything, reinterpret_cast<const FcChar8*>(rules.c_str()), FcTrue));
    ASSERT_TRUE(FcConfigAppFontAddFile(everything, reinterpret_cast<const FcChar8*>(font.file.c_str())));
    // Every family is given a font in that configuration: the page keeps its own stacks.
    EXPECT_EQ(pageFontSheet(everything), "");
    FcConfigDestroy(everything);
}

std::string themeValue(const std::string& css, const std::string& name) {
    std::smatch found;
    const std::regex declaration("\\n\\s*" + name + ":\\s*([^;]*);");
    return std::regex_search(css, found, declaration) ? found[1].str() : std::string("(no " + name + ")");
}

TEST(PageFontStacks, AreThoseOfThePagesTheme) {
    std::ifstream source(QUENZA_UI_STYLE_SHEET);
    ASSERT_TRUE(source) << QUENZA_UI_STYLE_SHEET;
    std::stringstream css;
    css << source.rdbuf();
    EXPECT_EQ(themeValue(css.str(), "--font-sans"), PAGE_SANS_STACK);
    EXPECT_EQ(themeValue(css.str(), "--font-mono"), PAGE_MONO_STACK);
}

}  // namespace
}  // namespace quenza::window
