#pragma once

#include <cstddef>
#include <string_view>

namespace tavrin {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Box files hold only such
// text, and download names keep only such characters.
bool isValidUtf8(std::string_view s);

// Decodes the code point that starts at s[i] (i < s.size()); returns its length in bytes, or 0
// when the bytes there are not strict UTF-8 (cp is then unspecified).
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp);

}  // namespace tavrin
