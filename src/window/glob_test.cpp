/*
 * Runs the glob matcher over a table of patterns and texts, in both separator modes, and compares
 * each answer with the expected one.
 */
#include "src/window/glob.hpp"

#include <gtest/gtest.h>

namespace quenza::window {
namespace {

struct GlobCase {
    const char* pattern;
    const char* text;
    // Decides some rows by itself: "*" matches "a/b" when this is false and not when it is true.
    bool pathSeparators;
    bool matches;
};

TEST(GlobMatch, StarsQuestionMarksAndSeparators) {
    const GlobCase cases[] = {
        {"main", "main", false, true},
        {"main", "main2", false, false},
        {"w*", "window-2", false, true},
        {"w?n*", "window", false, true},
        {"*", "", false, true},
        {"a*", "", false, false},
        {"*", "a/b", false, true},
        {"*", "a/b", true, false},
        {"*", "storage.json", true, true},
        {"?", "/", true, false},
        {"**", "a/b/c", true, true},
        {"**/x", "x", true, true},
        {"**/x", "a/b/x", true, true},
        {"a/**/x", "a/x", true, true},
        {"a/**/x", "a/b/c/x", true, true},
        {"a/**/x", "a/b/c/y", true, false},
        {"*.json", "dir/storage.json", true, false},
        {"https://*", "https://example.org/a/b", false, true},
        {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},  // no exponential backtracking
    };
    for (const GlobCase& c : cases) {
        // The match covers the whole text, so "main" does not match "main2". The failure message
        // names the mode because the same pattern and text can stand in the table once for each.
        EXPECT_EQ(globMatch(c.pattern, c.text, c.pathSeparators), c.matches)
            << c.pattern << " ~ " << c.text << (c.pathSeparators ? " (paths)" : "");
    }
}

}  // namespace
}  // namespace quenza::window
