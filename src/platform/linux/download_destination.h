#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "core/download_folder.h"
#include "core/result.h"

namespace tavrin {

// Where downloads are saved: the XDG download directory (user-dirs.dirs), else
// $HOME/Downloads. It need not exist yet. Without a usable $HOME there is none.
Result<std::string> downloadDirectory();

// A name held in the downloads folder for one download, and a private work folder beside it
// where the engine writes the data.
//
// The name is an empty file created with O_EXCL, so no other download, in this process or
// another, and no file already there can ever get or lose that name. The data arrives in the
// work folder and is moved over the empty file only once complete, so the final name never
// holds part of a file, not even after a crash. Abandoning (a failed or cancelled download, or
// dropping the reservation without committing) removes the work folder and the empty file, and
// nothing else.
class PosixDownloadReservation final : public DownloadReservation {
 public:
  // The name to try for attempt n = 0, 1, 2, ...; a plain file name.
  using Candidates = DownloadFolder::Candidates;

  // Creates `dir` when missing, then the first free name among the candidates, and the work
  // folder. Fails with a message for people when the folder cannot be made or written, or when
  // the first 10000 candidates are all taken.
  static Result<PosixDownloadReservation> reserve(const std::string& dir, Candidates candidates);

  // Removes what downloads of an earlier run left in `dir` when it ended before they did: the
  // work folders and their empty reservations (only ones still empty). Only real folders and
  // files of this user's, by the names this class gives them, go; links are never followed.
  // Call before the first reservation in a folder.
  static void removeLeftovers(const std::string& dir);

  PosixDownloadReservation(PosixDownloadReservation&& other) noexcept;
  PosixDownloadReservation& operator=(PosixDownloadReservation&& other) noexcept;
  PosixDownloadReservation(const PosixDownloadReservation&) = delete;
  PosixDownloadReservation& operator=(const PosixDownloadReservation&) = delete;
  ~PosixDownloadReservation() override;  // abandons unless committed

  // The file the download ends up as, and its name within the folder.
  const std::string& finalPath() const override { return finalPath_; }
  const std::string& name() const override { return name_; }
  // Where the engine is to write the data; the file must not exist before the engine makes it.
  const std::string& workPath() const override { return workPath_; }

  // Moves the finished data to the final name and removes the work folder. Should the empty
  // reservation have been taken away meanwhile, the data gets the next free name instead
  // (finalPath() and name() then tell it). Fails when the engine made no file at workPath(). On
  // failure the reservation is abandoned.
  Status commit() override;
  // Removes the work folder and the reservation. Idempotent.
  void abandon() override;

 private:
  PosixDownloadReservation() = default;
  bool reservationIsOurs() const;
  Status reserveName();
  Status makeWorkFolder();

  std::string dir_;
  Candidates candidates_;
  std::string name_;
  std::string finalPath_;
  std::string workName_;  // the work folder's name in dir_
  std::string workPath_;
  // The downloads folder and the work folder, held open for the reservation's life: whatever is
  // removed or moved goes through them, so a link put in the work folder's place leads nowhere.
  int dirFd_ = -1;
  int workFd_ = -1;
  dev_t dev_ = 0;  // the empty reservation file
  ino_t ino_ = 0;
  dev_t workDev_ = 0;
  ino_t workIno_ = 0;
  bool open_ = false;
};

// The downloads folder of the desktop (downloadDirectory()), its names held by
// PosixDownloadReservation.
class XdgDownloadFolder final : public DownloadFolder {
 public:
  Result<std::string> directory() override { return downloadDirectory(); }
  Result<std::unique_ptr<DownloadReservation>> reserve(const std::string& dir,
                                                       Candidates candidates) override;
  void removeLeftovers(const std::string& dir) override {
    PosixDownloadReservation::removeLeftovers(dir);
  }
};

}  // namespace tavrin
