#include "platform/linux/download_destination.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace tavrin {
namespace {

// Work folders start with this; the file inside that names the reservation, with kMarker.
constexpr std::string_view kWorkPrefix = ".tavrin-download-";
constexpr const char* kMarker = ".reserved";
constexpr int kMaxCandidates = 10000;

std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string join(const std::string& dir, const std::string& name) {
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string reason(int error) {
  return std::strerror(error);
}

// Removes the files directly inside `dir` and then `dir`. The engine makes only files there.
void removeFolder(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    const int fd = dirfd(d);
    while (dirent* e = readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      unlinkat(fd, e->d_name, 0);
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

bool writeMarker(const std::string& workDir, const std::string& name) {
  const std::string path = join(workDir, kMarker);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool ok = write(fd, name.data(), name.size()) == static_cast<ssize_t>(name.size());
  close(fd);
  return ok;
}

}  // namespace

Result<std::string> downloadDirectory() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    return Error::generic("There is no home folder to save downloads in");
  }
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // "$HOME/" in user-dirs.dirs is how a user turns a special directory off.
  if (downloads != nullptr && downloads[0] == '/' &&
      withoutTrailingSlashes(downloads) != withoutTrailingSlashes(home)) {
    return std::string(withoutTrailingSlashes(downloads));
  }
  std::string fallback(withoutTrailingSlashes(home));
  if (fallback != "/") fallback += '/';
  return fallback + "Downloads";
}

Result<PosixDownloadReservation> PosixDownloadReservation::reserve(const std::string& dir,
                                                                   Candidates candidates) {
  if (dir.empty() || dir[0] != '/') {
    return Error::generic("The downloads folder \"" + dir + "\" is not an absolute path");
  }
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    return Error::generic("Unable to create the folder " + dir + ": " + reason(errno));
  }
  PosixDownloadReservation r;
  r.dir_ = dir;
  r.candidates_ = std::move(candidates);
  if (Status s = r.reserveName(); !s) return s.error();

  std::string pattern = join(dir, std::string(kWorkPrefix) + "XXXXXX");
  if (g_mkdtemp_full(pattern.data(), 0700) == nullptr) {
    const int error = errno;
    r.abandon();
    return Error::generic("Unable to write in " + dir + ": " + reason(error));
  }
  r.workDir_ = pattern;
  r.workPath_ = join(r.workDir_, r.name_);
  if (!writeMarker(r.workDir_, r.name_)) {
    const int error = errno;
    r.abandon();
    return Error::generic("Unable to write in " + dir + ": " + reason(error));
  }
  return r;
}

Status PosixDownloadReservation::reserveName() {
  for (int n = 0; n < kMaxCandidates; ++n) {
    std::string name = candidates_(n);
    if (!isPlainName(name)) return Error::generic("\"" + name + "\" is not a file name");
    const std::string path = join(dir_, name);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Error::generic("Unable to save " + name + " in " + dir_ + ": " + reason(errno));
    }
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    name_ = std::move(name);
    finalPath_ = path;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    open_ = true;
    return okStatus();
  }
  return Error::generic("Every name for " + candidates_(0) + " in " + dir_ + " is taken");
}

bool PosixDownloadReservation::reservationIsOurs() const {
  struct stat st {};
  return lstat(finalPath_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev_ &&
         st.st_ino == ino_ && st.st_size == 0;
}

Status PosixDownloadReservation::commit() {
  if (!open_ || workDir_.empty()) return Error::generic("The download has no place to go");
  struct stat data {};
  if (lstat(workPath_.c_str(), &data) != 0 || !S_ISREG(data.st_mode)) {
    // Said to be finished, yet there is nothing to save: an empty file would pass for the download.
    const std::string name = name_;
    abandon();
    return Error::generic("Unable to save " + name + " in " + dir_ +
                          ": the downloaded file is missing");
  }
  if (!reservationIsOurs()) {
    // Someone removed or replaced the empty file: theirs now. Take the next free name.
    open_ = false;
    if (Status s = reserveName(); !s) {
      removeFolder(workDir_);
      return s;
    }
  }
  if (rename(workPath_.c_str(), finalPath_.c_str()) != 0) {
    const int error = errno;
    abandon();
    return Error::generic("Unable to save " + name_ + " in " + dir_ + ": " + reason(error));
  }
  open_ = false;
  removeFolder(workDir_);
  return okStatus();
}

void PosixDownloadReservation::abandon() {
  if (!workDir_.empty()) removeFolder(workDir_);
  workDir_.clear();
  if (open_ && reservationIsOurs()) unlink(finalPath_.c_str());
  open_ = false;
}

void PosixDownloadReservation::removeLeftovers(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  const int fd = dirfd(d);
  while (dirent* e = readdir(d)) {
    const std::string entry = e->d_name;
    if (entry.rfind(kWorkPrefix, 0) != 0) continue;
    struct stat st {};
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string workDir = join(dir, entry);
    // The reservation it names goes too, as long as it is still empty: then it holds nothing.
    const int marker = open(join(workDir, kMarker).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (marker >= 0) {
      char buf[256];
      const ssize_t n = read(marker, buf, sizeof buf);
      close(marker);
      const std::string name = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
      struct stat target {};
      if (isPlainName(name) && name[0] != '.' &&
          fstatat(fd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(target.st_mode) &&
          target.st_size == 0) {
        unlinkat(fd, name.c_str(), 0);
      }
    }
    removeFolder(workDir);
  }
  closedir(d);
}

PosixDownloadReservation::PosixDownloadReservation(PosixDownloadReservation&& other) noexcept {
  *this = std::move(other);
}

PosixDownloadReservation& PosixDownloadReservation::operator=(
    PosixDownloadReservation&& other) noexcept {
  if (this != &other) {
    abandon();
    dir_ = std::move(other.dir_);
    candidates_ = std::move(other.candidates_);
    name_ = std::move(other.name_);
    finalPath_ = std::move(other.finalPath_);
    workDir_ = std::move(other.workDir_);
    workPath_ = std::move(other.workPath_);
    dev_ = other.dev_;
    ino_ = other.ino_;
    open_ = other.open_;
    other.open_ = false;
    other.workDir_.clear();
  }
  return *this;
}

PosixDownloadReservation::~PosixDownloadReservation() {
  abandon();
}

Result<std::unique_ptr<DownloadReservation>> XdgDownloadFolder::reserve(const std::string& dir,
                                                                        Candidates candidates) {
  Result<PosixDownloadReservation> r =
      PosixDownloadReservation::reserve(dir, std::move(candidates));
  if (!r.ok()) return r.error();
  return std::unique_ptr<DownloadReservation>(
      std::make_unique<PosixDownloadReservation>(std::move(r.value())));
}

}  // namespace tavrin
