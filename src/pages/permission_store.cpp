#include "pages/permission_store.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <utility>

#include "core/key_file.h"
#include "core/log.h"
#include "core/state_files.h"

namespace tavrin {
namespace {

using Answers = std::map<std::tuple<std::string, PermissionKind, std::string>, PermissionDecision>;

// What a file gave: its sound answers, and whether anything was left out.
struct Reading {
  Answers answers;
  bool damaged = false;
};

// The first line of the file; anything else there means the file is not ours to read.
constexpr std::string_view kHeader = "Tavrin permissions 2";
// The tab-separated file of earlier versions, read so that nobody loses an answer by upgrading.
constexpr std::string_view kTabSeparatedHeader = "# Tavrin permissions 1";

constexpr const char* kOrigin = "origin";
constexpr const char* kWhat = "what";
constexpr const char* kDetail = "detail";
constexpr const char* kAnswer = "answer";

struct KindName {
  PermissionKind kind;
  const char* name;
};

constexpr std::array<KindName, 11> kKindNames{{
    {PermissionKind::Notifications, "notifications"},
    {PermissionKind::Location, "location"},
    {PermissionKind::Camera, "camera"},
    {PermissionKind::Microphone, "microphone"},
    {PermissionKind::CameraAndMicrophone, "camera-and-microphone"},
    {PermissionKind::ScreenSharing, "screen"},
    {PermissionKind::ClipboardRead, "clipboard-read"},
    {PermissionKind::DeviceList, "device-list"},
    {PermissionKind::PointerLock, "pointer-lock"},
    {PermissionKind::ProtectedMedia, "protected-media"},
    {PermissionKind::StorageAccess, "storage-access"},
}};

// No control characters: a tab or a line end in an origin or a detail could make one answer two
// in a file that someone edits by hand, or in the tab-separated one.
bool plainField(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// A kind or an answer with the blanks an editor may leave around it: "block " is still "block".
std::string word(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

// Whether the line is a blank or a comment (nothing lost when it is cut short).
bool blankOrComment(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line.empty() || line.front() == '#';
}

std::optional<PermissionDecision> decisionFromName(const std::string& name) {
  if (name == "allow") return PermissionDecision::Allow;
  if (name == "block") return PermissionDecision::Block;
  return std::nullopt;
}

const char* decisionName(PermissionDecision decision) {
  return decision == PermissionDecision::Allow ? "allow" : "block";
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// One answer a line; a line that cannot be read costs only itself.
Reading readTabSeparated(const std::string& text) {
  Reading read;
  std::size_t start = text.find('\n');  // past the header
  while (start != std::string::npos && ++start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    start = end;
    if (blankOrComment(line)) continue;
    // A last line without its line end was cut short: its answer may be cut too.
    const std::vector<std::string> fields = splitTabs(line);
    if (end == std::string::npos || fields.size() != 4 ||
        !PermissionStore::rememberable(fields[0])) {
      read.damaged = true;
      continue;
    }
    const std::optional<PermissionKind> kind = permissionKindFromName(word(fields[1]));
    const std::optional<PermissionDecision> decision = decisionFromName(word(fields[3]));
    if (!kind || !plainField(fields[2]) || !decision) {
      read.damaged = true;
      continue;
    }
    read.answers[{fields[0], *kind, fields[2]}] = *decision;
  }
  return read;
}

// One answer a group; a group with a line that cannot be read, or that is no answer, costs only
// itself.
Reading readKeyFile(std::string text) {
  // A last line without its line end was cut short. A key there (its detail or its answer, say)
  // may be cut too: a NUL makes it a line the parser leaves out, with the answer it stands in.
  if (text.back() != '\n') {
    const std::string_view last = std::string_view(text).substr(text.rfind('\n') + 1);
    if (!blankOrComment(last) && last.front() != '[') text += '\0';
  }
  const KeyFile file = KeyFile::parse(text);
  Reading read;
  read.damaged = file.damaged();
  for (const KeyFile::Group& group : file.groups()) {
    // A group whose lines were deleted without its name is no answer, and no damage.
    if (group.damaged || group.entries.empty()) continue;
    std::optional<std::string> origin, what, detail, answer;
    bool unknownKey = false;
    for (const KeyFile::Entry& e : group.entries) {
      if (e.key == kOrigin) {
        origin = e.value;
      } else if (e.key == kWhat) {
        what = e.value;
      } else if (e.key == kDetail) {
        detail = e.value;
      } else if (e.key == kAnswer) {
        answer = e.value;
      } else {
        unknownKey = true;
      }
    }
    const std::optional<PermissionKind> kind =
        what ? permissionKindFromName(word(*what)) : std::nullopt;
    const std::optional<PermissionDecision> decision =
        answer ? decisionFromName(word(*answer)) : std::nullopt;
    if (unknownKey || !origin || !PermissionStore::rememberable(*origin) || !kind || !decision ||
        !plainField(detail.value_or(""))) {
      read.damaged = true;
      continue;
    }
    read.answers[{*origin, *kind, detail.value_or("")}] = *decision;
  }
  return read;
}

// Basic ISO 8601, in UTC: 20261215T171500Z.
std::string utcStamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(when);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss time{seconds - day};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buffer;
}

}  // namespace

std::string permissionKindName(PermissionKind kind) {
  for (const KindName& k : kKindNames) {
    if (k.kind == kind) return k.name;
  }
  return "unknown";
}

std::optional<PermissionKind> permissionKindFromName(const std::string& name) {
  for (const KindName& k : kKindNames) {
    if (name == k.name) return k.kind;
  }
  return std::nullopt;
}

PermissionStore::PermissionStore(std::string directory, Clock now)
    : directory_(std::move(directory)), now_(std::move(now)) {}

std::string PermissionStore::defaultDirectory() {
  return userStateDirectory();
}

bool PermissionStore::rememberable(const std::string& origin) {
  std::string rest;
  if (origin.rfind("https://", 0) == 0) {
    rest = origin.substr(8);
  } else if (origin.rfind("http://", 0) == 0) {
    rest = origin.substr(7);
  } else {
    return false;
  }
  if (rest.empty() || !plainField(origin)) return false;
  // Scheme, host and port only: nothing that could make two sites one.
  return rest.find_first_of("/?#@ ") == std::string::npos;
}

std::string PermissionStore::path() const {
  return joinPath(directory_, kFileName);
}

void PermissionStore::load() {
  answers_.clear();
  unreadable_ = false;
  const std::optional<std::string> contents = readStateFile(path());
  if (!contents || contents->empty()) return;
  const std::string& text = *contents;

  const std::string firstLine = word(std::string_view(text).substr(0, text.find('\n')));
  Reading read;
  if (firstLine == kTabSeparatedHeader) {
    read = readTabSeparated(text);
  } else if (firstLine == "# " + std::string(kHeader)) {
    read = readKeyFile(text);
  } else {
    unreadable_ = true;
  }
  // A damaged answer costs only itself: losing it means its site is asked again, as losing all of
  // them would mean for every site. A file with nothing sound in it is kept aside whole.
  if (!unreadable_ && read.damaged && read.answers.empty()) unreadable_ = true;
  if (unreadable_) {
    logWarning("Unable to read the permission answers in " + path() +
               "; it is moved aside before the next answer is written");
    return;
  }
  if (read.damaged) logWarning("Left out the damaged permission answers in " + path());
  answers_ = std::move(read.answers);
}

std::optional<PermissionDecision> PermissionStore::find(const std::string& origin,
                                                        PermissionKind kind,
                                                        const std::string& detail) const {
  auto it = answers_.find(Key{origin, kind, detail});
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

Status PermissionStore::remember(const std::string& origin, PermissionKind kind,
                                 const std::string& detail, PermissionDecision decision) {
  if (!rememberable(origin) || !plainField(detail)) {
    return Error::generic("Answers for " + (origin.empty() ? "this page" : origin) +
                          " are not kept");
  }
  answers_[Key{origin, kind, detail}] = decision;
  return write();
}

std::vector<std::string> PermissionStore::notificationOrigins(PermissionDecision decision) const {
  std::vector<std::string> out;
  for (const auto& [key, answer] : answers_) {
    if (std::get<1>(key) == PermissionKind::Notifications && std::get<2>(key).empty() &&
        answer == decision) {
      out.push_back(std::get<0>(key));
    }
  }
  return out;
}

Status PermissionStore::write() {
  if (unreadable_) {
    // Never written over: the person may want what was in it.
    Result<std::string> aside =
        moveStateFileAside(path(), path() + ".unreadable-" + utcStamp(now_()));
    if (!aside) return aside.error();
    logWarning("Moved the unreadable permission answers aside to " + aside.value());
    unreadable_ = false;
  }
  KeyFile file;
  file.setComment(std::string(kHeader) +
                  "\nThe answers given to sites, one group each. Delete a group, or the whole file "
                  "while Tavrin\nis not running, to be asked again.");
  int n = 0;
  for (const auto& [key, decision] : answers_) {
    const std::string group = "answer " + std::to_string(++n);
    file.set(group, kOrigin, std::get<0>(key));
    file.set(group, kWhat, permissionKindName(std::get<1>(key)));
    if (!std::get<2>(key).empty()) file.set(group, kDetail, std::get<2>(key));
    file.set(group, kAnswer, decisionName(decision));
  }
  return replaceStateFile(directory_, kFileName, file.text());
}

}  // namespace tavrin
