#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "core/download_folder.h"
#include "core/result.h"

namespace tavrin {

// A name held in the downloads folder for one download, and a private work folder beside it
// where the engine writes the data.
//
// The name is an empty file created with CREATE_NEW, so no other download and no file already
// there (whatever the case of its name) can get or lose it. The data arrives in the work folder
// and is moved to the name only once complete, never replacing a file: should the name have
// been taken meanwhile, the data gets the next free one. The work folder is held open without
// sharing deletion while the reservation lives, so nothing can move it away or put a link in
// its place. Abandoning (a failed or cancelled download, or dropping the reservation) removes
// the work folder and the empty file, and nothing else.
class WindowsDownloadReservation final : public DownloadReservation {
 public:
  using Candidates = DownloadFolder::Candidates;

  // Creates `dir` when missing, then the first free name among the candidates, and the work
  // folder. Fails with a message for people when the folder cannot be made or written, or when
  // the first 10000 candidates are all taken.
  static Result<std::unique_ptr<DownloadReservation>> reserve(const std::string& dir,
                                                              Candidates candidates);

  // Removes the work folders an earlier run left in `dir`, and the names they held while those
  // are still empty files. Links are removed as links, never followed.
  static void removeLeftovers(const std::string& dir);

  WindowsDownloadReservation(const WindowsDownloadReservation&) = delete;
  WindowsDownloadReservation& operator=(const WindowsDownloadReservation&) = delete;
  ~WindowsDownloadReservation() override;  // abandons unless committed

  const std::string& finalPath() const override { return finalPath_; }
  const std::string& name() const override { return name_; }
  const std::string& workPath() const override { return workPath_; }

  Status commit() override;
  void abandon() override;

 private:
  WindowsDownloadReservation() = default;
  Status reserveName();
  Status makeWorkFolder();
  // Deletes the held empty file if it is still the one made; whether it was.
  bool releaseName();

  std::string dir_;
  std::wstring wideDir_;  // the long-path form of dir_, for every call
  Candidates candidates_;
  std::string name_;
  std::string finalPath_;
  std::wstring workName_;
  std::string workPath_;
  HANDLE work_ = INVALID_HANDLE_VALUE;  // the work folder, opened for deletion, not shared so
  BY_HANDLE_FILE_INFORMATION held_{};   // the identity of the empty file
  bool open_ = false;                   // the empty file holds name_
};

// The user's Downloads known folder, its names held by WindowsDownloadReservation.
class WindowsDownloadFolder final : public DownloadFolder {
 public:
  Result<std::string> directory() override;
  Result<std::unique_ptr<DownloadReservation>> reserve(const std::string& dir,
                                                       Candidates candidates) override {
    return WindowsDownloadReservation::reserve(dir, std::move(candidates));
  }
  void removeLeftovers(const std::string& dir) override {
    WindowsDownloadReservation::removeLeftovers(dir);
  }
};

}  // namespace tavrin
