#include "pages/downloads_state.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/utf8.h"
#include "pages/download_rules.h"

namespace tavrin {
namespace {

std::string whyFailed(DownloadFailure kind, const std::string& message) {
  switch (kind) {
    case DownloadFailure::DestinationNotWritable:
      return "Not saved: the file could not be written (" + message + ")";
    case DownloadFailure::Network:
      return "Not saved: the connection was lost before the file was complete (" + message + ")";
    case DownloadFailure::CancelledByPerson:
    case DownloadFailure::Other:
      break;
  }
  return "Not saved: " + (message.empty() ? std::string("the download failed") : message);
}

// What ends a folder's name in a path: on Windows a backslash too (and a file's name on Linux
// may hold one).
#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

// A local path as a file: URL. Bytes beyond the unreserved ones are escaped, those of names in
// other scripts and in no encoding at all alike. A Windows path keeps its drive
// ("file:///C:/Users/...").
std::string fileUri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  std::size_t from = 0;
#ifdef _WIN32
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    out += '/';
    out.append(path, 0, 2);
    from = 2;
  }
#endif
  for (std::size_t i = from; i < path.size(); ++i) {
    const char ch = std::strchr(kSeparators, path[i]) != nullptr ? '/' : path[i];
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
        c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The folder's own name as a person reads it: its last part ("/" for the root), with each byte
// that is not UTF-8 shown as U+FFFD.
std::string folderDisplayName(const std::string& filePath) {
  std::string folder =
      filePath.substr(0, std::max<std::size_t>(filePath.find_last_of(kSeparators), 1));
  const std::size_t slash = folder.find_last_of(kSeparators);
  if (slash != std::string::npos && folder.size() > 1) folder.erase(0, slash + 1);
  std::string out;
  for (std::size_t i = 0; i < folder.size();) {
    char32_t cp = 0;
    const std::size_t len = decodeUtf8(folder, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(folder, i, len);
      i += len;
    }
  }
  return out;
}

bool underWay(DownloadsState::Phase phase) {
  return phase == DownloadsState::Phase::Starting || phase == DownloadsState::Phase::Running;
}

}  // namespace

std::string downloadSizeText(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  std::size_t i = 0;
  std::uint64_t unit = 1000;
  while (i + 1 < std::size(kUnits) && bytes / unit >= 1000) ++i, unit *= 1000;
  // Divided as doubles and rounded as printf's "%.1f" rounds them: 1950 bytes are "1.9 kB".
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits,
                                 static_cast<double>(bytes) / static_cast<double>(unit),
                                 std::chars_format::fixed, 1)
                       .ptr;
  // A no-break space, so that a number never stands on one line and its unit on the next.
  return std::string(digits, end) + "\u00A0" + kUnits[i];
}

struct DownloadsState::Entry {
  std::uint64_t id = 0;
  std::unique_ptr<Download> download;
  std::unique_ptr<DownloadReservation> reservation;
  Phase phase = Phase::Starting;
  std::string name;
  std::string path;
  std::string status = "Starting…";
  double progress = 0;
  std::string accessibleName;
  std::optional<Phase> named;                                    // the phase accessibleName tells
  std::optional<std::chrono::steady_clock::time_point> shownAt;  // progress last written
  bool progressPending = false;
  bool ended = false;  // the download has failed or finished
};

DownloadsState::DownloadsState(Deps deps, std::function<void()> onChanged)
    : deps_(std::move(deps)), onChanged_(std::move(onChanged)) {
  listening_ = deps_.source.listen(
      lifetime_.guard([this](std::unique_ptr<Download> download) { add(std::move(download)); }));
}

DownloadsState::~DownloadsState() {
  listening_.reset();
  for (auto& [id, e] : entries_) release(*e);
}

std::vector<DownloadsState::Notice> DownloadsState::notices() const {
  std::vector<Notice> out;
  out.reserve(entries_.size());
  for (const auto& [id, e] : entries_) {
    Notice n;
    n.id = id;
    n.phase = e->phase;
    n.title = e->name.empty() ? "Download" : e->name;
    n.status = e->status;
    if (underWay(e->phase)) n.progress = std::clamp(e->progress, 0.0, 1.0);
    n.canCancel = underWay(e->phase);
    n.canOpen = n.canShowInFolder = e->phase == Phase::Done;
    n.canDismiss = !underWay(e->phase);
    n.accessibleName = e->accessibleName;
    out.push_back(std::move(n));
  }
  return out;
}

void DownloadsState::add(std::unique_ptr<Download> download) {
  // Make room: the oldest notices of downloads that have ended go first.
  for (auto it = entries_.begin(); entries_.size() >= kMaxNotices && it != entries_.end();) {
    if (underWay(it->second->phase)) {
      ++it;
      continue;
    }
    release(*it->second);
    it = entries_.erase(it);
  }

  auto entry = std::make_unique<Entry>();
  Entry& e = *entry;
  e.id = nextId_++;
  e.download = std::move(download);
  // The entry owns the download, and dropping the download ends its reports: `e` outlives them.
  e.download->setEvents({
      [this, &e](const std::string& suggested) { decide(e, suggested); },
      [this, &e] { showProgress(e); },
      [this, &e](DownloadFailure kind, const std::string& message) { failed(e, kind, message); },
      [this, &e] { finished(e); },
  });
  entries_.emplace(e.id, std::move(entry));
  changed(e);
}

void DownloadsState::decide(Entry& e, const std::string& suggested) {
  Result<std::string> dir = deps_.folder.directory();
  std::optional<Result<std::unique_ptr<DownloadReservation>>> reserved;
  if (dir.ok()) {
    if (swept_.insert(dir.value()).second) deps_.folder.removeLeftovers(dir.value());
    const std::string safe = safeDownloadName(suggested);
    reserved =
        deps_.folder.reserve(dir.value(), [safe](int n) { return downloadNameCandidate(safe, n); });
  }
  if (!dir.ok() || !reserved->ok()) {
    e.name = safeDownloadName(suggested);
    fail(e, Phase::Failed, "Not saved: " + (dir.ok() ? reserved->error() : dir.error()).message);
    // Stopped on a later turn: the engine is still inside its question.
    const std::uint64_t id = e.id;
    deps_.loop.post(lifetime_.guard([this, id] {
      if (Entry* found = find(id); found != nullptr && !found->ended) found->download->cancel();
    }));
    return;
  }
  e.reservation = std::move(reserved->value());
  e.name = e.reservation->name();
  e.phase = Phase::Running;
  e.status = "Downloading…";
  e.progress = e.download->progress();
  e.download->setDestination(e.reservation->workPath());
  changed(e);
}

void DownloadsState::showProgress(Entry& e) {
  if (e.phase != Phase::Running) return;
  // A few times a second is enough to watch. What comes between is written at the end of the
  // interval, so a stalled download shows what it has.
  const auto now = deps_.now();
  if (e.shownAt && now < *e.shownAt + kProgressInterval) {
    if (!e.progressPending) {
      e.progressPending = true;
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                            *e.shownAt + kProgressInterval - now) +
                        std::chrono::milliseconds(1);
      const std::uint64_t id = e.id;
      deps_.loop.delay(wait, lifetime_.guard([this, id] {
        if (Entry* found = find(id)) {
          found->progressPending = false;
          showProgress(*found);
        }
      }));
    }
    return;
  }
  e.shownAt = now;
  const std::uint64_t received = e.download->receivedBytes();
  const std::uint64_t total = e.download->totalBytes();
  e.status = total > 0 ? downloadSizeText(received) + " of " + downloadSizeText(total)
                       : downloadSizeText(received);
  e.progress = e.download->progress();
  changed(e);
}

void DownloadsState::failed(Entry& e, DownloadFailure kind, const std::string& message) {
  e.ended = true;
  if (e.phase == Phase::Failed || e.phase == Phase::Cancelled) return;
  if (kind == DownloadFailure::CancelledByPerson) {
    fail(e, Phase::Cancelled, "Cancelled");
  } else {
    fail(e, Phase::Failed, whyFailed(kind, message));
  }
}

void DownloadsState::finished(Entry& e) {
  e.ended = true;
  if (e.phase != Phase::Running || !e.reservation) return;
  if (Status s = e.reservation->commit(); !s) {
    fail(e, Phase::Failed, "Not saved: " + s.error().message);
    return;
  }
  e.name = e.reservation->name();
  e.path = e.reservation->finalPath();
  e.reservation.reset();
  e.phase = Phase::Done;
  e.status = "Saved in " + folderDisplayName(e.path) + " · " +
             downloadSizeText(e.download->receivedBytes());
  changed(e);
}

void DownloadsState::fail(Entry& e, Phase phase, std::string why) {
  e.phase = phase;
  e.status = std::move(why);
  // Nothing of a download that did not end well stays behind.
  if (e.reservation) e.reservation->abandon();
  e.reservation.reset();
  changed(e);
}

bool DownloadsState::announces(std::optional<Phase> before, const Notice& now) {
  if (!before) return true;
  return now.phase != *before && !underWay(now.phase);
}

void DownloadsState::changed(Entry& e) {
  if (e.phase != e.named) {
    e.named = e.phase;
    e.accessibleName = "Download " + (e.name.empty() ? std::string() : e.name + ": ") + e.status;
  }
  if (onChanged_) onChanged_();
}

DownloadsState::Entry* DownloadsState::find(std::uint64_t id) {
  auto it = entries_.find(id);
  return it != entries_.end() ? it->second.get() : nullptr;
}

void DownloadsState::release(Entry& e) {
  e.download->setEvents({});
  // Nobody is left to finish it: stop it, and the reservation takes its files with it.
  if (!e.ended) e.download->cancel();
  e.reservation.reset();
  e.download.reset();
}

void DownloadsState::cancel(std::uint64_t id) {
  if (Entry* e = find(id); e != nullptr && !e->ended) e->download->cancel();
}

void DownloadsState::dismiss(std::uint64_t id) {
  Entry* e = find(id);
  if (e == nullptr || underWay(e->phase)) return;
  deps_.loop.post(lifetime_.guard([this, id] {
    if (Entry* found = find(id)) {
      release(*found);
      entries_.erase(id);
      if (onChanged_) onChanged_();
    }
  }));
}

void DownloadsState::tellAfterAction(std::uint64_t id, const std::string& what,
                                     const Result<bool>& r) {
  Entry* e = find(id);
  if (e == nullptr || (r.ok() && r.value())) return;
  e->status =
      r.ok() ? "No application here can " + what : "Could not " + what + ": " + r.error().message;
  changed(*e);
}

void DownloadsState::open(std::uint64_t id) {
  Entry* e = find(id);
  if (e == nullptr || e->phase != Phase::Done) return;
  deps_.launcher.launch(fileUri(e->path), true, lifetime_.guard([this, id](Result<bool> r) {
    tellAfterAction(id, "open this file", r);
  }));
}

void DownloadsState::showInFolder(std::uint64_t id) {
  Entry* e = find(id);
  if (e == nullptr || e->phase != Phase::Done) return;
  deps_.fileManager.showItem(e->path, lifetime_.guard([this, id](bool shown) {
    if (!shown) fallBackToFolder(id);
  }));
}

void DownloadsState::fallBackToFolder(std::uint64_t id) {
  Entry* e = find(id);
  if (e == nullptr) return;
  // Without a file manager on the bus: the folder itself, to its default application.
  const std::string folder = e->path.substr(0, e->path.find_last_of(kSeparators) + 1);
  deps_.launcher.launch(fileUri(folder), true, lifetime_.guard([this, id](Result<bool> r) {
    tellAfterAction(id, "show this folder", r);
  }));
}

}  // namespace tavrin
