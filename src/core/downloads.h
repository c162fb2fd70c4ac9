#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavrin {

// Why a download ended without its file.
enum class DownloadFailure {
  CancelledByPerson,       // cancel() was called
  DestinationNotWritable,  // the file could not be written where it was to go
  Network,                 // the connection broke off before the file was complete
  Other,
};

// What a download reports. Each is called on the loop's thread, from inside the engine's own
// notice; exactly one of `failed` and `finished` ends the download.
struct DownloadEvents {
  // The engine asks where to write the file, with the name the site suggests (possibly empty,
  // never to be trusted). Answer with setDestination() before returning; a download left
  // unanswered waits, and must then be cancelled.
  std::function<void(const std::string& suggestedName)> destinationAsked;
  // More data has arrived.
  std::function<void()> progressed;
  // `message` is the engine's own text, for people.
  std::function<void(DownloadFailure kind, const std::string& message)> failed;
  // The whole file is at its destination.
  std::function<void()> finished;
};

// One download of the web engine. Dropping it stops its reports, not the download.
class Download {
 public:
  virtual ~Download() = default;

  // Replaces the listeners; empty ones hear nothing.
  virtual void setEvents(DownloadEvents events) = 0;
  // Where the data goes: a path where no file is yet. An existing file is never replaced.
  virtual void setDestination(const std::string& path) = 0;
  // Stops the download; it then fails with CancelledByPerson.
  virtual void cancel() = 0;

  virtual std::uint64_t receivedBytes() const = 0;
  // The size the server announced; 0 when it said none.
  virtual std::uint64_t totalBytes() const = 0;
  // The engine's estimate of how far it is, from 0 to 1.
  virtual double progress() const = 0;
};

// Where the engine's downloads come from: links to files, a page's own downloads and the
// context menu's "Download Linked File" alike.
class DownloadSource {
 public:
  using Listener = std::function<void(std::unique_ptr<Download>)>;

  // While alive, new downloads go to its listener.
  class Listening {
   public:
    virtual ~Listening() = default;
  };

  virtual ~DownloadSource() = default;

  // Hands each download that starts from now on to `listener`, which then owns it. With several
  // listening, the newest one gets it: a new screen takes over from the one it replaces.
  [[nodiscard]] virtual std::unique_ptr<Listening> listen(Listener listener) = 0;
};

}  // namespace tavrin
