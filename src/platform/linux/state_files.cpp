// The program's own state files on Linux: under $XDG_STATE_HOME, replaced through a temporary
// file, fsync and rename.
#include "core/state_files.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <unistd.h>

namespace tavrin {
namespace {

// The error number is a parameter because close() and unlink() on the callers' clean-up paths may
// overwrite errno before the message is built.
Status ioError(const std::string& what, const std::string& path, int error) {
  return Error::io("Unable to " + what + " " + path + ": " + g_strerror(error));
}

// write() may take fewer bytes than asked: if 4096 of 10000 go through, the next round starts at
// byte 4096 with 5904 left. Empty data succeeds without a call. On false, errno is still that of
// the failed write.
bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// rename() without replacing `to`; where the file system cannot do that in one step, a hard link
// then an unlink, which fails as well when `to` exists.
int renameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // These three mean the flag is not supported here. Any other error, EEXIST included, goes back
  // with errno untouched, since moveStateFileAside() decides by it whether to try another name.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  if (::link(from, to) != 0) return -1;
  return ::unlink(from);
}

// Best effort: the move has already been made when this runs, so a failure is not reported.
void syncDirectoryOf(const std::string& path) {
  g_autofree char* directory = g_path_get_dirname(path.c_str());
  const int dir = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

}  // namespace

std::string userStateDirectory() {
  g_autofree char* dir = g_build_filename(g_get_user_state_dir(), "tavrin", nullptr);
  return dir;
}

std::string joinPath(const std::string& directory, const std::string& name) {
  g_autofree char* p = g_build_filename(directory.c_str(), name.c_str(), nullptr);
  return p;
}

std::optional<std::string> readStateFile(const std::string& path) {
  gchar* raw = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &raw, &length, nullptr)) return std::nullopt;
  std::string text(raw, length);
  g_free(raw);
  return text;
}

Status replaceStateFile(const std::string& directory, const std::string& name,
                        const std::string& bytes) {
  if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) {
    return ioError("create", directory, errno);
  }
  const std::string target = joinPath(directory, name);
  // Beside the target, so that the rename stays within one file system and replaces the old file
  // in one step.
  std::string temp = target + ".XXXXXX";
  // Fills in the X characters inside temp itself, which later names the file to rename or unlink.
  const int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return ioError("create a file beside", target, errno);
  // The bytes must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return ioError("write", temp, error);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return ioError("write", temp, error);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return ioError("replace", target, error);
  }
  // The rename itself is on disk only once the directory is.
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that cannot be opened is passed over, but a failed flush is reported even though
  // the target already has the new bytes.
  if (dir >= 0) {
    const bool synced = ::fsync(dir) == 0;
    const int error = errno;
    ::close(dir);
    if (!synced) return ioError("flush", directory, error);
  }
  return okStatus();
}

Result<std::string> moveStateFileAside(const std::string& path, const std::string& aside) {
  constexpr int kTries = 100;
  for (int n = 0; n < kTries; ++n) {
    // The names tried are aside, aside-1 and so on up to aside-99; only a taken name leads to the
    // next.
    const std::string target = n == 0 ? aside : aside + "-" + std::to_string(n);
    if (renameNoReplace(path.c_str(), target.c_str()) == 0) {
      syncDirectoryOf(target);
      return target;
    }
    if (errno != EEXIST) return ioError("move aside", path, errno).error();
  }
  return ioError("move aside", path, EEXIST).error();
}

}  // namespace tavrin
