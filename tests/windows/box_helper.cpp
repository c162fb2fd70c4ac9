// A second process for the Windows tests:
//   box_helper probe DIR NAME   opens the box and closes it again; exit 0, or 3 when another
//                               holder has it locked, 1 for any other failure
//   box_helper fill DIR NAME    writes a few entries, overwrites and removes some (leaving
//                               obsolete frames), and closes the box; exit 0 or 1
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/windows/windows_loop.h"
#include "storage/box_store.h"

using namespace tavrin;
using namespace tavrin::storage;

namespace {

constexpr int kLocked = 3;

int run(const std::string& mode, const std::string& directory, const std::string& name) {
  WindowsLoop loop;
  BoxStore store(loop);
  store.init(directory);
  bool finished = false;
  int exitCode = 1;
  auto fail = [&](const Error& e) {
    std::fprintf(stderr, "box_helper: %s\n", e.message.c_str());
    exitCode = e.kind == Error::Kind::Locked ? kLocked : 1;
    finished = true;
  };
  store.openBox(name, [&](Result<std::shared_ptr<Box>> opened) {
    if (!opened) return fail(opened.error());
    auto box = opened.value();
    if (mode == "fill") {
      for (int i = 0; i < 12; ++i) box->put(Key{int64_t{i}}, Value::integer(i * 1000));
      box->put(Key{std::string("name")}, Value::text("Zoë's Übersicht — 東京"));
      box->put(Key{std::string("list")}, Value::textList({"a", "ß", ""}));
      box->put(Key{std::string("ratio")}, Value::real(0.1));
      box->put(Key{std::string("flag")}, Value::boolean(true));
      for (int i = 0; i < 4; ++i)
        box->put(Key{int64_t{i}}, Value::text("again " + std::to_string(i)));
      box->remove(Key{int64_t{10}});
      box->remove(Key{std::string("flag")});
    }
    store.close(box, [&](Status closed) {
      if (!closed) return fail(closed.error());
      exitCode = 0;
      finished = true;
    });
  });
  if (!loop.runUntil([&] { return finished; }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "box_helper: timed out\n");
    return 1;
  }
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "probe") != 0 && std::strcmp(argv[1], "fill") != 0)) {
    std::fputs("usage: box_helper probe|fill DIR NAME\n", stderr);
    return 64;
  }
  return run(argv[1], argv[2], argv[3]);
}
