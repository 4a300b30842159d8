/*
 * Checks the opener's path decisions against two scopes: the one resolved from the main window's
 * permissions and a handmade one mixing path and URL patterns.
 */
#include "src/window/plugins/opener_scope.hpp"

#include <gtest/gtest.h>

#include "config/application_config.hpp"
#include "src/window/permissions.hpp"

namespace quenza::window::plugins {
namespace {

TEST(OpenerScope, PathsPassOnlyPathPatternsAndTheBuiltInScopeRefusesEveryPath) {
    const GroupScope builtIn = PermissionAuthority::resolve({config::mainWindowPermissions()}, shellPermissionCatalogue())
                                   .scope("opener");
    // The first list allows, the second denies. run_2.csv matches a pattern in both and is
    // refused; run_1.csv matches only the allow pattern and passes.
    const GroupScope paths{{{{"path", "/home/*/Recordings/**"}}, {{"url", "https://*"}}},
                           {{{"path", "/home/*/Recordings/private/**"}}}};
    struct Case {
        const char* path;
        bool builtInAllows;
        bool pathsAllow;
    };
    const Case cases[] = {
        {"/etc/passwd", false, false},
        {"/home/ada/Recordings/run_1.csv", false, true},
        {"/home/ada/Recordings/private/run_2.csv", false, false},
        {"https://example.org/x", false, false},  // a URL is no path
        {"", false, false},
    };
    // Every path is put to both scopes, and the streamed path names the failing row.
    for (const Case& c : cases) {
        EXPECT_EQ(openerAllowsPath(builtIn, c.path), c.builtInAllows) << c.path;
        EXPECT_EQ(openerAllowsPath(paths, c.path), c.pathsAllow) << c.path;
    }
}

}  // namespace
}  // namespace quenza::window::plugins
