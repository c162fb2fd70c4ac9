#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// The program's small state files (window size, page zoom, the sites' permission answers) in
// one text format: the part of the GLib key file format that GLib itself writes, so that files
// written by earlier versions through GLib read unchanged, and people can read and edit them.
//
//   # a comment
//   [group]
//   key=value
//
// Values may hold any byte but NUL: a backslash, a line end, a tab and a leading space are
// written as \\, \n, \r, \t and \s. Group names and keys are plain text: no control characters,
// no '[' or ']', and keys no '=' and no space at either end; setting one that breaks this fails,
// so that nothing written can read back as something else. Numbers are written the same in
// every locale.
class KeyFile {
 public:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Group {
    std::string name;
    std::vector<Entry> entries;  // in file order, each key once
    // parse() left out a line beneath this group's name: it may have been one of its keys.
    bool damaged = false;
  };

  KeyFile() = default;

  // What can be read of `text`. A line that is neither a comment, a group nor a key with a
  // readable value (or a key before any group) is left out, and damaged() tells of it, as does
  // the damaged flag of the group it stood in. A group
  // named twice is one group, a key given twice holds its later value, as GLib reads them.
  static KeyFile parse(std::string_view text);

  // Whether parse() left anything out.
  bool damaged() const { return damaged_; }

  // In file order, then in the order first set.
  const std::vector<Group>& groups() const { return groups_; }

  std::optional<std::string> get(std::string_view group, std::string_view key) const;
  // The value read as a number or a truth value (true/false, also 1/0); nullopt when missing or
  // not one.
  std::optional<long long> getInteger(std::string_view group, std::string_view key) const;
  std::optional<double> getDouble(std::string_view group, std::string_view key) const;
  std::optional<bool> getBoolean(std::string_view group, std::string_view key) const;

  // Adds or replaces; false, and nothing changed, when the name, the key or the value cannot be
  // written (see above).
  bool set(std::string_view group, std::string_view key, std::string_view value);
  bool setInteger(std::string_view group, std::string_view key, long long value);
  bool setDouble(std::string_view group, std::string_view key, double value);
  bool setBoolean(std::string_view group, std::string_view key, bool value);

  static bool validGroupName(std::string_view name);
  static bool validKey(std::string_view key);

  // Lines written as "# " comments at the top of the file; a line end in `comment` starts a new
  // comment line. Not kept by parse().
  void setComment(std::string comment) { comment_ = std::move(comment); }

  // The file's text, ending in a line end.
  std::string text() const;

 private:
  const Group* findGroup(std::string_view name) const;
  void markDamaged(std::size_t group);

  std::vector<Group> groups_;
  std::string comment_;
  bool damaged_ = false;
};

}  // namespace tavrin
