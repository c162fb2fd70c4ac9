#include "platform/linux/download_destination.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace tavrin {
namespace {

// Work folders are named kWorkPrefix and six letters or digits; the file inside that names the
// reservation, kMarker.
constexpr std::string_view kWorkPrefix = ".tavrin-download-";
constexpr std::size_t kWorkSuffixLength = 6;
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

bool isWorkName(std::string_view name) {
  if (name.size() != kWorkPrefix.size() + kWorkSuffixLength || !name.starts_with(kWorkPrefix)) {
    return false;
  }
  for (const char c : name.substr(kWorkPrefix.size())) {
    if (!g_ascii_isalnum(c)) return false;
  }
  return true;
}

std::string reason(int error) {
  return std::strerror(error);
}

// A folder inside `dirFd`, never through a link.
int openFolderAt(int dirFd, const char* name) {
  return openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes what is directly inside the folder open as `fd`. The engine makes only files there;
// unlinkat removes a link itself, never what it points to.
void emptyFolder(int fd) {
  const int listing = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return;
  DIR* d = fdopendir(listing);
  if (d == nullptr) {
    close(listing);
    return;
  }
  rewinddir(d);
  while (dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unlinkat(fd, e->d_name, 0);
  }
  closedir(d);
}

// Removes the entry `name` of `dirFd` while it is still the folder `dev`/`ino`. Should another
// folder be swapped in between the check and the removal, it goes only when empty.
void removeFolderEntry(int dirFd, const std::string& name, dev_t dev, ino_t ino) {
  struct stat st {};
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
      st.st_dev == dev && st.st_ino == ino) {
    unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
  }
}

bool writeMarker(int workFd, const std::string& name) {
  const int fd =
      openat(workFd, kMarker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool ok = write(fd, name.data(), name.size()) == static_cast<ssize_t>(name.size());
  close(fd);
  return ok;
}

// The reservation's name a work folder records; empty when there is none. O_NONBLOCK: a pipe
// put there must not hang us.
std::string readMarker(int workFd) {
  const int fd = openat(workFd, kMarker, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  char buf[256];
  ssize_t n = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, buf, sizeof buf);
  close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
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
  // The folder itself may be a link the person made (Downloads on another disk): followed once,
  // here; all else goes relative to it.
  r.dirFd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (r.dirFd_ < 0) {
    return Error::generic("Unable to open the folder " + dir + ": " + reason(errno));
  }
  r.candidates_ = std::move(candidates);
  if (Status s = r.reserveName(); !s) return s.error();
  if (Status s = r.makeWorkFolder(); !s) {
    r.abandon();
    return s.error();
  }
  return r;
}

Status PosixDownloadReservation::reserveName() {
  for (int n = 0; n < kMaxCandidates; ++n) {
    std::string name = candidates_(n);
    if (!isPlainName(name)) return Error::generic("\"" + name + "\" is not a file name");
    const int fd =
        openat(dirFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Error::generic("Unable to save " + name + " in " + dir_ + ": " + reason(errno));
    }
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    finalPath_ = join(dir_, name);
    name_ = std::move(name);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    open_ = true;
    return okStatus();
  }
  return Error::generic("Every name for " + candidates_(0) + " in " + dir_ + " is taken");
}

Status PosixDownloadReservation::makeWorkFolder() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    std::string name(kWorkPrefix);
    for (std::size_t i = 0; i < kWorkSuffixLength; ++i) {
      name += kLetters[g_random_int_range(0, sizeof kLetters - 1)];
    }
    if (mkdirat(dirFd_, name.c_str(), 0700) != 0) {
      error = errno;
      continue;
    }
    // Checked as ours once, through the descriptor kept from now on.
    const int fd = openFolderAt(dirFd_, name.c_str());
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
      error = fd < 0 ? errno : EPERM;
      if (fd >= 0) close(fd);
      break;
    }
    workName_ = std::move(name);
    workFd_ = fd;
    workDev_ = st.st_dev;
    workIno_ = st.st_ino;
    workPath_ = join(join(dir_, workName_), name_);
    if (!writeMarker(workFd_, name_)) break;
    return okStatus();
  }
  if (workFd_ >= 0) error = errno;
  return Error::generic("Unable to write in " + dir_ + ": " + reason(error));
}

bool PosixDownloadReservation::reservationIsOurs() const {
  struct stat st {};
  return dirFd_ >= 0 && fstatat(dirFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == 0;
}

Status PosixDownloadReservation::commit() {
  if (!open_ || workFd_ < 0) return Error::generic("The download has no place to go");
  // The engine wrote the data under the name first held.
  const std::string dataName = name_;
  struct stat data {};
  if (fstatat(workFd_, dataName.c_str(), &data, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(data.st_mode)) {
    // Said to be finished, yet there is nothing to save: an empty file would pass for the download.
    abandon();
    return Error::generic("Unable to save " + dataName + " in " + dir_ +
                          ": the downloaded file is missing");
  }
  if (!reservationIsOurs()) {
    // Someone removed or replaced the empty file: theirs now. Take the next free name.
    open_ = false;
    if (Status s = reserveName(); !s) {
      abandon();
      return s;
    }
  }
  if (renameat(workFd_, dataName.c_str(), dirFd_, name_.c_str()) != 0) {
    const int error = errno;
    abandon();
    return Error::generic("Unable to save " + name_ + " in " + dir_ + ": " + reason(error));
  }
  open_ = false;
  abandon();  // what remains is the work folder
  return okStatus();
}

void PosixDownloadReservation::abandon() {
  if (workFd_ >= 0) {
    emptyFolder(workFd_);
    removeFolderEntry(dirFd_, workName_, workDev_, workIno_);
    close(workFd_);
    workFd_ = -1;
  }
  if (open_ && reservationIsOurs()) unlinkat(dirFd_, name_.c_str(), 0);
  open_ = false;
  if (dirFd_ >= 0) {
    close(dirFd_);
    dirFd_ = -1;
  }
}

void PosixDownloadReservation::removeLeftovers(const std::string& dir) {
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  const int listing = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
  if (d == nullptr) {
    if (listing >= 0) close(listing);
    close(dirFd);
    return;
  }
  const uid_t me = geteuid();
  while (dirent* e = readdir(d)) {
    const std::string entry = e->d_name;
    if (!isWorkName(entry)) continue;
    // Checked and emptied through one descriptor: a link swapped in meanwhile is never followed.
    const int workFd = openFolderAt(dirFd, entry.c_str());
    if (workFd < 0) continue;
    struct stat st {};
    if (fstat(workFd, &st) != 0 || st.st_uid != me) {
      close(workFd);
      continue;
    }
    // The reservation it names goes too, as long as it is still an empty file of ours: then it
    // holds nothing.
    const std::string name = readMarker(workFd);
    struct stat target {};
    if (isPlainName(name) && name[0] != '.' &&
        fstatat(dirFd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(target.st_mode) && target.st_size == 0 && target.st_uid == me) {
      unlinkat(dirFd, name.c_str(), 0);
    }
    emptyFolder(workFd);
    removeFolderEntry(dirFd, entry, st.st_dev, st.st_ino);
    close(workFd);
  }
  closedir(d);
  close(dirFd);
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
    workName_ = std::move(other.workName_);
    workPath_ = std::move(other.workPath_);
    dirFd_ = std::exchange(other.dirFd_, -1);
    workFd_ = std::exchange(other.workFd_, -1);
    dev_ = other.dev_;
    ino_ = other.ino_;
    workDev_ = other.workDev_;
    workIno_ = other.workIno_;
    open_ = std::exchange(other.open_, false);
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
