#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_manager.h"
#include "core/loop.h"
#include "core/result.h"
#include "core/url_launcher.h"

namespace tavrin {

// Explorer with the file selected (SHOpenFolderAndSelectItems). The shell is asked at once, on
// the calling thread; the answer comes on a later turn of the loop.
class WindowsFileManager final : public FileManager {
 public:
  explicit WindowsFileManager(Loop& loop) : loop_(loop) {}

  // Reports false for a path the shell cannot parse (one that does not exist, say) or when the
  // shell could not open the folder.
  void showItem(const std::string& path, std::function<void(bool shown)> done) override;
  // Opens the file (or folder) at `path` with its default application: the path itself goes to
  // the shell's default verb, never a command line. The answer comes on a later turn: false
  // when nothing opens files of its kind, an error when it could not be opened.
  void open(const std::string& path, std::function<void(Result<bool>)> done);

 private:
  Loop& loop_;
};

// The local path a file: URL names, its escapes decoded ("file:///C:/a%20b" -> "C:\a b",
// "file://server/share/x" -> "\\server\share\x"); nullopt for any other URL, a relative path,
// or one that decodes to a NUL.
std::optional<std::string> localPathOfFileUrl(std::string_view url);

// Saved downloads opened by the file manager: a file: URL becomes its path and goes to
// WindowsFileManager::open. Any other URL is refused, since nothing but saved files comes here.
class WindowsFileOpener final : public UrlLauncher {
 public:
  WindowsFileOpener(WindowsFileManager& files, Loop& loop) : files_(files), loop_(loop) {}

  void canLaunch(const std::string& url, std::function<void(Result<bool>)> done) override;
  void launch(const std::string& url, bool externalApplication,
              std::function<void(Result<bool>)> done) override;

 private:
  WindowsFileManager& files_;
  Loop& loop_;
};

}  // namespace tavrin
