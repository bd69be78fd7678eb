// Arguments as messages show them: safe to print on a terminal, and readable back by a shell.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quintavel::cli {

// The length of the character that `text` starts with: a whole UTF-8 character, or 1 for a byte
// that starts none. `text` is not empty.
std::size_t CharLength(std::string_view text);

// `text` in single quotes, the way a shell reads it back: UTF-8 characters as they are, control
// characters and bytes that are no UTF-8 as $'\033' or $'\n', a single quote as \'.
//   abc -> 'abc'    3<ESC>[2J -> '3'$'\033''[2J'    it's -> 'it'\''s'
std::string Quote(std::string_view text);

// `text` as it is when it has nothing to escape, otherwise Quote(text): for file names.
std::string QuoteIfNeeded(std::string_view text);

}  // namespace quintavel::cli
