#include "pages/download_rules.h"

#include <string>

#include "core/utf8.h"

namespace tavrin {
namespace {

constexpr std::size_t kMaxExtensionBytes = 20;

bool isControl(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

struct Range {
  char32_t first;
  char32_t last;
};

// Format characters (general category Cf, Unicode 15): unseen, yet they change how the text
// around them reads (direction marks, joiners, soft hyphens, tags), so "gpj.exe" can show as
// "exe.jpg".
constexpr Range kFormat[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool isFormat(char32_t cp) {
  for (const Range& r : kFormat) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

// Space separators other than U+0020 (category Zs): they look like a space, or like nothing, and
// can push the real end of a name out of sight.
bool isOtherSpace(char32_t cp) {
  return cp == 0x00A0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Line and paragraph separators (Zl, Zp).
bool isLineBreak(char32_t cp) {
  return cp == 0x2028 || cp == 0x2029;
}

// Path separators, and the characters Windows does not allow in a file name.
bool isForbidden(char32_t cp) {
  switch (cp) {
    case '/':
    case '\\':
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

bool isTrailingJunk(char c) {
  return c == ' ' || c == '.';
}

// Windows opens a device, not a file, for these names, whatever follows the first dot and
// whatever spaces precede it ("con.txt", "LPT1 .tar.gz"). The superscript digits count as digits
// there too.
bool isDeviceName(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper(base);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  if (upper.size() < 4) return false;
  const std::string_view prefix = std::string_view(upper).substr(0, 3);
  if (prefix != "COM" && prefix != "LPT") return false;
  const std::string_view digit = std::string_view(upper).substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// The longest prefix of `s` of at most `max` bytes that ends on a character boundary.
std::string_view cutAt(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// Windows drops trailing dots and spaces from a name, so "a.exe." would open as "a.exe".
void trimTrailing(std::string& s) {
  while (!s.empty() && isTrailingJunk(s.back())) s.pop_back();
}

bool endsWithTar(std::string_view stem) {
  if (stem.size() <= 4) return false;
  std::string_view tail = stem.substr(stem.size() - 4);
  const char* tar = ".tar";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tar[i]) return false;
  }
  return true;
}

}  // namespace

std::string safeDownloadName(std::string_view suggested) {
  std::string out;
  out.reserve(suggested.size());
  for (std::size_t i = 0; i < suggested.size();) {
    char32_t cp;
    const std::size_t len = decodeUtf8(suggested, i, cp);
    if (len == 0) {
      out += '_';
      ++i;
      continue;
    }
    if (isForbidden(cp)) {
      out += '_';
    } else if (isOtherSpace(cp)) {
      out += ' ';
    } else if (!isControl(cp) && !isFormat(cp) && !isLineBreak(cp)) {
      out.append(suggested.substr(i, len));
    }
    i += len;
  }

  // No hidden files, and neither "." nor "..".
  std::size_t start = 0;
  while (start < out.size() && (out[start] == '.' || out[start] == ' ')) ++start;
  out.erase(0, start);
  trimTrailing(out);

  if (out.size() > kMaxDownloadNameBytes) {
    NameParts parts = splitDownloadName(out);
    if (parts.extension.size() <= kMaxExtensionBytes) {
      std::string stem(cutAt(parts.stem, kMaxDownloadNameBytes - parts.extension.size()));
      trimTrailing(stem);
      out = stem + parts.extension;
    } else {
      out = std::string(cutAt(out, kMaxDownloadNameBytes));
      trimTrailing(out);
    }
  }
  // Checked last: cutting and trimming can leave "CON" behind.
  if (isDeviceName(out)) {
    out = std::string(cutAt("_" + out, kMaxDownloadNameBytes));
    trimTrailing(out);
  }
  if (out.empty()) out = kFallbackDownloadName;
  return out;
}

NameParts splitDownloadName(std::string_view safeName) {
  const std::size_t dot = safeName.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == safeName.size()) {
    return {std::string(safeName), ""};
  }
  std::string_view stem = safeName.substr(0, dot);
  std::size_t cut = dot;
  // "data.tar.gz" -> "data (1).tar.gz": the archive's two parts stay together.
  if (endsWithTar(stem)) cut -= 4;
  return {std::string(safeName.substr(0, cut)), std::string(safeName.substr(cut))};
}

std::string downloadNameCandidate(std::string_view safeName, int n) {
  if (n <= 0) return std::string(safeName);
  NameParts parts = splitDownloadName(safeName);
  return parts.stem + " (" + std::to_string(n) + ")" + parts.extension;
}

}  // namespace tavrin
