#include "pages/download_rules.h"

#include <cstdint>

#include "core/utf8.h"

namespace tavrin {
namespace {

constexpr std::size_t kMaxExtensionBytes = 20;

bool isControl(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Marks that change the direction or join of the text around them without being seen.
bool isInvisibleFormat(uint32_t cp) {
  return cp == 0x061C || cp == 0x200B || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// The longest prefix of `s` of at most `max` bytes that ends on a character boundary.
std::string_view cutAt(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

void trimTrailingSpaces(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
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
    if (cp == '/' || cp == '\\') {
      out += '_';
    } else if (!isControl(cp) && !isInvisibleFormat(cp)) {
      out.append(suggested.substr(i, len));
    }
    i += len;
  }

  // No hidden files, and neither "." nor "..".
  std::size_t start = 0;
  while (start < out.size() && (out[start] == '.' || out[start] == ' ')) ++start;
  out.erase(0, start);
  trimTrailingSpaces(out);

  if (out.size() > kMaxDownloadNameBytes) {
    NameParts parts = splitDownloadName(out);
    if (parts.extension.size() <= kMaxExtensionBytes) {
      std::string stem(cutAt(parts.stem, kMaxDownloadNameBytes - parts.extension.size()));
      trimTrailingSpaces(stem);
      out = stem + parts.extension;
    } else {
      out = std::string(cutAt(out, kMaxDownloadNameBytes));
      trimTrailingSpaces(out);
    }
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
