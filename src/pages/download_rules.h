#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The name a downloaded file is saved under, made from the name the site suggests: one plain
// file name, shown as is to the person and safe to create in their downloads folder.
//
// Path separators and the characters Windows forbids in names (\ / < > : " | ? *) become "_";
// control characters (C0, C1), format characters (Cf: direction marks that can make "gpj.exe"
// read as "exe.jpg", zero-width spaces and joiners, soft hyphens, tags) and line and paragraph
// separators are dropped; other spaces (no-break, em, ideographic, ...) become plain spaces;
// bytes that are not UTF-8 become "_"; leading dots and spaces go (no hidden files, no "." or
// ".."), and so do trailing dots and spaces, which Windows drops. A name Windows keeps for a
// device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any case, with any extension) gets a "_" in
// front: "con.txt" -> "_con.txt". A long name is cut at a character boundary, keeping its
// extension, so that the name plus a " (n)" and the engine's own temporary suffix stay within a
// file name's 255 bytes. An empty result is `kFallbackDownloadName`. The result is its own safe
// name.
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
