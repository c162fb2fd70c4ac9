#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The name a downloaded file is saved under, made from the name the site suggests: one plain
// file name, shown as is to the person and safe to create in their downloads folder.
//
// Path separators become "_", control characters (C0, C1) and the invisible direction marks
// that can make "gpj.exe" read as "exe.jpg" are dropped, bytes that are not UTF-8 become "_",
// leading dots and surrounding spaces go (no hidden files, no "." or ".."), and a long name is
// cut at a character boundary, keeping its extension, so that the name plus a " (n)" and the
// engine's own temporary suffix stay within a file name's 255 bytes. An empty result is
// `kFallbackDownloadName`.
std::string safeDownloadName(std::string_view suggested);

inline constexpr std::string_view kFallbackDownloadName = "download";
// The longest name safeDownloadName returns, in bytes.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// A safe name split before its extension: "report.pdf" -> {"report", ".pdf"},
// "data.tar.gz" -> {"data", ".tar.gz"}, "README" -> {"README", ""}.
struct NameParts {
  std::string stem;
  std::string extension;
};
NameParts splitDownloadName(std::string_view safeName);

// The `n`th name to try for a safe name: the name itself for 0, then "name (1).ext",
// "name (2).ext", ...
std::string downloadNameCandidate(std::string_view safeName, int n);

}  // namespace tavrin
