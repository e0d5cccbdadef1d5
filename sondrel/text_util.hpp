// Small text helpers for decoder messages.
#pragma once

#include <string>
#include <string_view>

namespace sondrel {

// `text` in double quotes: quotes, backslashes and control characters are
// escaped, valid UTF-8 is kept, and bytes that are not valid UTF-8 appear as
// \xNN, so the result is always valid UTF-8.
std::string quote_escaped(std::string_view text);

// Decodes UTF-8, replacing invalid sequences with U+FFFD.
std::string utf8_lossy(std::string_view text);

// White space for the recording formats: space, tab, CR, LF and form feed.
inline bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

std::string_view trim_space(std::string_view text);

}  // namespace sondrel
