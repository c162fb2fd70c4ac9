#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace tavrin {

// A name held in the downloads folder for one download, and a private place beside it where the
// engine writes the data. The name is held by an empty file, so no other download and no file
// already there can get or lose it; the data takes the name only once complete. Dropping the
// reservation without committing abandons it.
class DownloadReservation {
 public:
  virtual ~DownloadReservation() = default;

  // The file the download ends up as, and its name within the folder.
  virtual const std::string& finalPath() const = 0;
  virtual const std::string& name() const = 0;
  // Where the engine is to write the data; no file is there yet.
  virtual const std::string& workPath() const = 0;

  // Gives the finished data the final name and removes the work place. Should the held name
  // have been taken away meanwhile, the data gets the next free name instead (finalPath() and
  // name() then tell it). Fails when there is no file at workPath(). On failure the reservation
  // is abandoned.
  virtual Status commit() = 0;
  // Removes the work place and the held name, and nothing else. Idempotent.
  virtual void abandon() = 0;
};

// The folder downloads are saved in.
class DownloadFolder {
 public:
  // The name to try for attempt n = 0, 1, 2, ...; a plain file name.
  using Candidates = std::function<std::string(int n)>;

  virtual ~DownloadFolder() = default;

  // Where downloads go now. It need not exist yet.
  virtual Result<std::string> directory() = 0;
  // Creates `dir` when missing and holds the first free name among the candidates. Fails with
  // a message for people when the folder cannot be made or written, or every name is taken.
  virtual Result<std::unique_ptr<DownloadReservation>> reserve(const std::string& dir,
                                                               Candidates candidates) = 0;
  // Removes what downloads of an earlier run left in `dir` when it ended before they did; held
  // names go only while still empty. Call before the first reservation in a folder.
  virtual void removeLeftovers(const std::string& dir) = 0;
};

}  // namespace tavrin
