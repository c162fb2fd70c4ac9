#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/download_folder.h"
#include "core/downloads.h"
#include "core/file_manager.h"
#include "core/loop.h"
#include "core/url_launcher.h"
#include "pages/downloads_state.h"
#include "platform/linux/dbus_file_manager.h"
#include "platform/linux/download_destination.h"

namespace tavrin {

// The downloads' notices (see DownloadsState) as cards in a small panel: name, status and
// progress, then "Open" and "Show in folder", or why it failed. Put widget() in an overlay; it
// takes room only while it shows a notice.
class DownloadsView {
 public:
  struct Deps {
    DownloadSource& downloads;
    UrlLauncher& launcher;
    Loop& loop;
    // Where files go, and the file manager that shows them: the desktop's unless a test says.
    std::unique_ptr<DownloadFolder> folder = std::make_unique<XdgDownloadFolder>();
    std::unique_ptr<FileManager> fileManager = std::make_unique<DBusFileManager>();
  };

  explicit DownloadsView(Deps deps);
  ~DownloadsView();
  DownloadsView(const DownloadsView&) = delete;
  DownloadsView& operator=(const DownloadsView&) = delete;

  Gtk::Widget& widget() { return panel_; }
  const DownloadsState& state() const { return *state_; }

 private:
  struct Card {
    Gtk::Box box{Gtk::Orientation::VERTICAL, 6};
    Gtk::Box header{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Label title;
    Gtk::Button dismiss;
    Gtk::Label status;
    Gtk::ProgressBar bar;
    Gtk::Box actions{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button open{"Open"};
    Gtk::Button show{"Show in folder"};
    Gtk::Button cancel{"Cancel"};
    std::string named;                           // the accessible name last given
    std::optional<DownloadsState::Phase> phase;  // the phase last rendered
  };

  void render();
  Card& addCard(std::uint64_t id);

  std::unique_ptr<DownloadFolder> folder_;
  std::unique_ptr<FileManager> fileManager_;
  Gtk::Box panel_;
  std::map<std::uint64_t, std::unique_ptr<Card>> cards_;
  // Last: it goes first, before the cards it renders to.
  std::unique_ptr<DownloadsState> state_;
};

}  // namespace tavrin
