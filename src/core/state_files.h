#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace tavrin {

// Small files of the program's own state (answers, window size), read whole and replaced whole.
// Provided by the platform layer.

// Where they live: the user's state directory's "tavrin" folder.
std::string userStateDirectory();

// `directory` and `name` joined with the platform's separator.
std::string joinPath(const std::string& directory, const std::string& name);

// The file's bytes; nullopt when it is missing or cannot be read.
std::optional<std::string> readStateFile(const std::string& path);

// Replaces `directory`/`name` with `bytes` so that a crash leaves the old file or the new one,
// never a mix: the directory is made (owner only) when missing, the bytes go to a new file
// readable by the owner only, which is flushed and renamed over the old one.
Status replaceStateFile(const std::string& directory, const std::string& name,
                        const std::string& bytes);

// Moves the file at `path` to `aside`, or to `aside`-1, `aside`-2, ... when that name is taken,
// never replacing a file; returns the path it took. Keeps a file the program cannot read for the
// person to look at, out of the way of the one it writes anew.
Result<std::string> moveStateFileAside(const std::string& path, const std::string& aside);

}  // namespace tavrin
