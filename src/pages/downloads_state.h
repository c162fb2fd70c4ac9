#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/download_folder.h"
#include "core/downloads.h"
#include "core/file_manager.h"
#include "core/lifetime.h"
#include "core/loop.h"
#include "core/result.h"
#include "core/url_launcher.h"

namespace tavrin {

// A size as the desktop writes it, in powers of 1000 with one decimal: "3 bytes", "1 byte",
// "1.5 kB", "262.1 kB", "18.4 EB", with a no-break space (U+00A0) before a unit other than
// bytes. The same text in every locale, like the rest of the notice.
std::string downloadSizeText(std::uint64_t bytes);

// The downloads of the web page screen. Every download the engine starts is saved in the
// downloads folder under a safe name that no file there has yet, written beside it first and
// given that name only once complete; a failed or cancelled download leaves nothing behind.
//
// Each download is a notice: its name and progress, then "Open" and "Show in folder", or why it
// failed. At most three at once; the oldest ended ones make room. Knows no toolkit: the view
// renders notices() whenever `onChanged` is called.
class DownloadsState {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Deps {
    DownloadSource& source;
    DownloadFolder& folder;
    FileManager& fileManager;
    UrlLauncher& launcher;
    Loop& loop;
    // Paces the progress text; a test's clock moves with its loop.
    Clock now = [] { return std::chrono::steady_clock::now(); };
  };

  static constexpr std::size_t kMaxNotices = 3;
  // Progress is written at most this often; the engine reports every piece.
  static constexpr std::chrono::milliseconds kProgressInterval{200};

  enum class Phase { Starting, Running, Done, Failed, Cancelled };

  // One notice as a person sees it.
  struct Notice {
    std::uint64_t id = 0;
    Phase phase = Phase::Starting;
    std::string title;   // the file's name, or "Download" before it has one
    std::string status;  // progress, where it was saved, or why not
    // How far, from 0 to 1; shown while the download is under way.
    std::optional<double> progress;
    bool canCancel = false;
    bool canOpen = false;
    bool canShowInFolder = false;
    bool canDismiss = false;
    // What screen readers say of the notice. It changes with the phase, not with every piece
    // of data: each change is an event for them.
    std::string accessibleName;
  };

  // Whether screen readers are told of `now` (its accessibleName) when it was in phase `before`
  // at the last rendering, or was not there: a new download and how one ended are told, its
  // progress is not (a notice does not take the focus from the page).
  static bool announces(std::optional<Phase> before, const Notice& now);

  DownloadsState(Deps deps, std::function<void()> onChanged);
  // Downloads still under way are stopped: nobody is left to finish them.
  ~DownloadsState();
  DownloadsState(const DownloadsState&) = delete;
  DownloadsState& operator=(const DownloadsState&) = delete;

  // Oldest first.
  std::vector<Notice> notices() const;

  // The notice's buttons. Each does nothing for a notice that is gone or in another phase.
  void open(std::uint64_t id);
  // The file manager with the file selected; without one, the folder to its default
  // application.
  void showInFolder(std::uint64_t id);
  void cancel(std::uint64_t id);
  // Takes an ended notice away, on a later turn: the click that asked is still being delivered.
  void dismiss(std::uint64_t id);

 private:
  struct Entry;

  void add(std::unique_ptr<Download> download);
  void decide(Entry& e, const std::string& suggested);
  void showProgress(Entry& e);
  void failed(Entry& e, DownloadFailure kind, const std::string& message);
  void finished(Entry& e);
  void fail(Entry& e, Phase phase, std::string why);
  void changed(Entry& e);
  void fallBackToFolder(std::uint64_t id);
  void tellAfterAction(std::uint64_t id, const std::string& what, const Result<bool>& r);
  Entry* find(std::uint64_t id);
  void release(Entry& e);

  Deps deps_;
  std::function<void()> onChanged_;
  std::unique_ptr<DownloadSource::Listening> listening_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::unique_ptr<Entry>> entries_;
  std::set<std::string> swept_;  // folders already cleared of an earlier run's leftovers
  LifetimeGuard lifetime_;
};

}  // namespace tavrin
