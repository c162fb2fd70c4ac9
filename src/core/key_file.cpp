#include "core/key_file.h"

#include <charconv>
#include <cstddef>
#include <system_error>
#include <utility>

namespace tavrin {
namespace {

constexpr std::size_t kNoGroup = static_cast<std::size_t>(-1);

bool blank(char c) {
  return c == ' ' || c == '\t';
}

bool control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string> unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    if (++i == raw.size()) return std::nullopt;
    switch (raw[i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

// A leading space would be taken for the blank after '='; a line end or a carriage return would
// end the line.
std::string escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    switch (value[i]) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case ' ':
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += value[i];
    }
  }
  return out;
}

void put(KeyFile::Group& group, std::string_view key, std::string value) {
  for (KeyFile::Entry& e : group.entries) {
    if (e.key == key) {
      e.value = std::move(value);
      return;
    }
  }
  group.entries.push_back({std::string(key), std::move(value)});
}

}  // namespace

bool KeyFile::validGroupName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (control(c) || c == '[' || c == ']') return false;
  }
  return true;
}

bool KeyFile::validKey(std::string_view key) {
  if (key.empty() || key.front() == '#' || blank(key.front()) || blank(key.back())) return false;
  for (char c : key) {
    if (control(c) || c == '=' || c == '[' || c == ']') return false;
  }
  return true;
}

KeyFile KeyFile::parse(std::string_view text) {
  KeyFile file;
  std::size_t current = kNoGroup;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    // Lines ended the Windows way, by a person's editor.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) {
      file.markDamaged(current);
      continue;
    }
    line = trimLeft(line);
    if (line.empty() || line.front() == '#') continue;

    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      const std::string_view name =
          close == std::string_view::npos ? std::string_view() : line.substr(1, close - 1);
      if (close == std::string_view::npos || !trimLeft(line.substr(close + 1)).empty() ||
          !validGroupName(name)) {
        // What follows belongs to a group we cannot name: left out with it.
        file.damaged_ = true;
        current = kNoGroup;
        continue;
      }
      current = kNoGroup;
      for (std::size_t i = 0; i < file.groups_.size(); ++i) {
        if (file.groups_[i].name == name) current = i;
      }
      if (current == kNoGroup) {
        file.groups_.push_back({std::string(name), {}});
        current = file.groups_.size() - 1;
      }
      continue;
    }

    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || current == kNoGroup) {
      file.markDamaged(current);
      continue;
    }
    const std::string_view key = trimRight(line.substr(0, eq));
    std::optional<std::string> value = unescape(trimLeft(line.substr(eq + 1)));
    if (!validKey(key) || !value) {
      file.markDamaged(current);
      continue;
    }
    put(file.groups_[current], key, std::move(*value));
  }
  return file;
}

void KeyFile::markDamaged(std::size_t group) {
  damaged_ = true;
  if (group != kNoGroup) groups_[group].damaged = true;
}

const KeyFile::Group* KeyFile::findGroup(std::string_view name) const {
  for (const Group& g : groups_) {
    if (g.name == name) return &g;
  }
  return nullptr;
}

std::optional<std::string> KeyFile::get(std::string_view group, std::string_view key) const {
  if (const Group* g = findGroup(group)) {
    for (const Entry& e : g->entries) {
      if (e.key == key) return e.value;
    }
  }
  return std::nullopt;
}

std::optional<long long> KeyFile::getInteger(std::string_view group, std::string_view key) const {
  const std::optional<std::string> s = get(group, key);
  if (!s) return std::nullopt;
  long long n = 0;
  const auto [end, error] = std::from_chars(s->data(), s->data() + s->size(), n);
  if (error != std::errc() || end != s->data() + s->size()) return std::nullopt;
  return n;
}

std::optional<double> KeyFile::getDouble(std::string_view group, std::string_view key) const {
  const std::optional<std::string> s = get(group, key);
  if (!s) return std::nullopt;
  double d = 0;
  const auto [end, error] = std::from_chars(s->data(), s->data() + s->size(), d);
  if (error != std::errc() || end != s->data() + s->size()) return std::nullopt;
  return d;
}

std::optional<bool> KeyFile::getBoolean(std::string_view group, std::string_view key) const {
  const std::optional<std::string> s = get(group, key);
  if (s == "true" || s == "1") return true;
  if (s == "false" || s == "0") return false;
  return std::nullopt;
}

bool KeyFile::set(std::string_view group, std::string_view key, std::string_view value) {
  if (!validGroupName(group) || !validKey(key) || value.find('\0') != std::string_view::npos) {
    return false;
  }
  for (Group& g : groups_) {
    if (g.name == group) {
      put(g, key, std::string(value));
      return true;
    }
  }
  groups_.push_back({std::string(group), {{std::string(key), std::string(value)}}});
  return true;
}

bool KeyFile::setInteger(std::string_view group, std::string_view key, long long value) {
  char buffer[24];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() && set(group, key, std::string_view(buffer, end - buffer));
}

bool KeyFile::setDouble(std::string_view group, std::string_view key, double value) {
  // The shortest text that reads back as the same number, with a point in every locale.
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() && set(group, key, std::string_view(buffer, end - buffer));
}

bool KeyFile::setBoolean(std::string_view group, std::string_view key, bool value) {
  return set(group, key, value ? "true" : "false");
}

std::string KeyFile::text() const {
  std::string out;
  if (!comment_.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = comment_.find('\n', start);
      const std::string_view line =
          std::string_view(comment_).substr(start, end == std::string::npos ? end : end - start);
      out += line.empty() ? "#\n" : "# " + std::string(line) + '\n';
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (const Group& g : groups_) {
    if (!out.empty()) out += '\n';
    out += '[' + g.name + "]\n";
    for (const Entry& e : g.entries) out += e.key + '=' + escape(e.value) + '\n';
  }
  return out;
}

}  // namespace tavrin
