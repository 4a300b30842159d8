/*
 * Decides whether a whole text matches a glob by filling a table from the ends of both strings
 * towards their starts.
 */
#include "src/window/glob.hpp"

#include <vector>

namespace quenza::window {

bool globMatch(std::string_view pattern, std::string_view text, bool pathSeparators) {
    // Dynamic programming over (pattern position, text position): no
    // exponential backtracking on patterns with many stars.
    const std::size_t p = pattern.size();
    const std::size_t t = text.size();
    // match[i][j] tells whether the pattern from i on matches the text from j on. The extra row
    // and column stand for a used-up pattern or text.
    std::vector<std::vector<bool>> match(p + 1, std::vector<bool>(t + 1, false));
    match[p][t] = true;
    // Runs backwards because a cell reads only later rows, or later columns of its own row.
    for (std::size_t i = p; i-- > 0;) {
        const bool doubleStar = pathSeparators && pattern[i] == '*' && i + 1 < p && pattern[i + 1] == '*';
        for (std::size_t j = t + 1; j-- > 0;) {
            const char c = pattern[i];
            if (doubleStar) {
                // "**" consumes anything; "**/" may also stand for no folder at all.
                const std::size_t after = i + 2;
                bool ok = match[after][j] || (j < t && match[i][j + 1]);
                if (!ok && after < p && pattern[after] == '/') ok = match[after + 1][j];
                match[i][j] = ok;
            } else if (c == '*') {
                const bool canTake = j < t && !(pathSeparators && text[j] == '/');
                match[i][j] = match[i + 1][j] || (canTake && match[i][j + 1]);
            } else if (c == '?') {
                match[i][j] = j < t && !(pathSeparators && text[j] == '/') && match[i + 1][j + 1];
            } else {
                match[i][j] = j < t && text[j] == c && match[i + 1][j + 1];
            }
        }
    }
    return match[0][0];
}

}  // namespace quenza::window
