#include "pages/permission_store.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "core/key_file.h"
#include "core/log.h"
#include "core/state_files.h"

namespace tavrin {
namespace {

using Answers = std::map<std::tuple<std::string, PermissionKind, std::string>, PermissionDecision>;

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

std::optional<Answers> readTabSeparated(const std::string& text) {
  Answers read;
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (first) {
      if (line != kTabSeparatedHeader) return std::nullopt;
      first = false;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = splitTabs(line);
    if (fields.size() != 4 || !PermissionStore::rememberable(fields[0])) return std::nullopt;
    const std::optional<PermissionKind> kind = permissionKindFromName(fields[1]);
    const std::optional<PermissionDecision> decision = decisionFromName(fields[3]);
    if (!kind || !plainField(fields[2]) || !decision) return std::nullopt;
    read[{fields[0], *kind, fields[2]}] = *decision;
  }
  return read;
}

std::optional<Answers> readKeyFile(const std::string& text) {
  if (text.rfind("# " + std::string(kHeader) + "\n", 0) != 0) return std::nullopt;
  const KeyFile file = KeyFile::parse(text);
  if (file.damaged()) return std::nullopt;
  Answers read;
  for (const KeyFile::Group& group : file.groups()) {
    // A group whose lines were deleted without its name is no answer, and no damage.
    if (group.entries.empty()) continue;
    std::optional<std::string> origin, what, detail, answer;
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
        return std::nullopt;
      }
    }
    if (!origin || !what || !answer || !PermissionStore::rememberable(*origin)) {
      return std::nullopt;
    }
    const std::optional<PermissionKind> kind = permissionKindFromName(*what);
    const std::optional<PermissionDecision> decision = decisionFromName(*answer);
    if (!kind || !decision || !plainField(detail.value_or(""))) return std::nullopt;
    read[{*origin, *kind, detail.value_or("")}] = *decision;
  }
  return read;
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

PermissionStore::PermissionStore(std::string directory) : directory_(std::move(directory)) {}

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
  const std::optional<std::string> contents = readStateFile(path());
  if (!contents) return;
  const std::string& text = *contents;

  // A damaged file is read as a whole or not at all: half a list of answers would let a site
  // through that the person blocked, or ask again about one they allowed. A file that does not
  // end in a line end was cut short.
  std::optional<Answers> read;
  if (!text.empty() && text.back() == '\n') {
    read = text.rfind(kTabSeparatedHeader, 0) == 0 ? readTabSeparated(text) : readKeyFile(text);
  }
  if (!read) {
    logWarning("Ignoring the damaged permission answers in " + path());
    return;
  }
  answers_ = std::move(*read);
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

Status PermissionStore::write() const {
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
