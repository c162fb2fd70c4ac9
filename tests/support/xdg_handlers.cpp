/*
 * Builds a temporary directory tree, points the XDG variables at it and writes a default handler
 * into it for each URL scheme a test names. A recording handler is a shell script that appends its
 * URL to a file; a refusing one is a D-Bus object in this process that notes the URLs in memory
 * and answers with an error. The variables must be set before GLib reads them, so that is checked
 * ahead of any registration. Reading the records tries the memory first and then the file, and
 * waiting for one turns the main context, through which the D-Bus requests arrive.
 */
#include "support/xdg_handlers.h"

#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

// A failed open, a failed write and an error that shows up only when the buffer is emptied all
// leave the stream in a failed state, so the one check after flush() covers them.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The name goes into file names, a shell script and desktop files, so a slash, quote, space or
// newline must not get through. "web+app" passes; "1a" and the empty string do not.
bool isSchemeName(const std::string& s) {
  if (s.empty() || !g_ascii_isalpha(s[0])) return false;
  for (char c : s) {
    if (!(g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

// Mirrors a system data directory without its "applications" folder, so icons, schemas and
// the MIME database stay visible while the system's URL handlers do not.
void mirrorWithoutApplications(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  // With an error code, a directory that does not exist gives an end iterator instead of an
  // exception, and its mirror stays empty.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    if (entry.path().filename() == "applications") continue;
    // On POSIX this makes the same link for a file as for a directory. An entry that cannot be
    // linked is left out, because ec is not looked at.
    fs::create_directory_symlink(entry.path(), to / entry.path().filename(), ec);
  }
}

// The part of org.freedesktop.Application that the system uses to hand an activatable
// application its URLs.
constexpr const char* kApplicationXml =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' direction='in'/></method>"
    "<method name='Open'><arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "</method>"
    "<method name='ActivateAction'><arg type='s' direction='in'/><arg type='av' direction='in'/>"
    "<arg type='a{sv}' direction='in'/></method>"
    "</interface></node>";

// A bus name element made of the scheme: letters, digits and "_" only.
std::string busElement(const std::string& scheme) {
  std::string out;
  // "web+app", for example, becomes "web_app".
  for (char c : scheme) out += g_ascii_isalnum(c) ? c : '_';
  return out;
}

}  // namespace

// Used by calling connect() once and then serve() for each scheme. Fields are filled in as each
// step succeeds, so the destructor can also clean up after a step that threw: whatever is still
// null, 0 or empty is skipped.
struct XdgHandlerSandbox::Refusing {
  struct Handler {
    Refusing* owner;
    std::string scheme;
  };

  ~Refusing() {
    if (bus != nullptr) {
      // The connection from g_bus_get_sync is shared by the whole process, so dropping our
      // reference need not close it. Objects and names therefore have to be given back one by one.
      for (guint id : objects) g_dbus_connection_unregister_object(bus, id);
      for (const std::string& name : owned) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
      }
      // Ours to end below: the process must not take the bus going away for its end.
      if (daemon != 0) g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
    if (daemon != 0) {
      kill(daemon, SIGTERM);
      // The daemon was spawned with G_SPAWN_DO_NOT_REAP_CHILD, so it would stay behind as a zombie
      // if nobody waited for it here.
      waitpid(daemon, nullptr, 0);
      g_spawn_close_pid(daemon);
    }
    if (info != nullptr) g_dbus_node_info_unref(info);
  }

  // Connects to the session bus, first starting a private one when there is none.
  void connect(XdgHandlerSandbox& sandbox) {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || address[0] == '\0') {
      // Must come before g_bus_get_sync, which takes the address from this variable. Going through
      // the sandbox's setEnv saves the old value, so that it is put back at the end.
      sandbox.setEnv("DBUS_SESSION_BUS_ADDRESS", startDaemon());
    }
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      const std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("no session bus for the refusing handlers: " + message);
    }
    info = g_dbus_node_info_new_for_xml(kApplicationXml, nullptr);
  }

  std::string startDaemon() {
    // With --nofork the spawned process is the bus itself, so the pid kept in `daemon` is the one
    // to stop later. The address goes to standard output, which is the pipe read below.
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"),       const_cast<gchar*>("--session"),
                     const_cast<gchar*>("--nofork"),          const_cast<gchar*>("--nopidfile"),
                     const_cast<gchar*>("--print-address=1"), nullptr};
    int out = -1;
    GError* error = nullptr;
    // The bus ends with this process, however it ends.
    const GSpawnChildSetupFunc dieWithUs = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); };
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                  dieWithUs, nullptr, &daemon, nullptr, &out, nullptr, &error)) {
      const std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot start dbus-daemon: " + message);
    }
    std::string address;
    // Blocks until the line is complete. End of file stops the loop too, so a daemon that exits
    // without printing leaves the address empty and the check below throws.
    for (char c; read(out, &c, 1) == 1 && c != '\n';) address += c;
    close(out);
    if (address.empty()) throw std::runtime_error("dbus-daemon told no address");
    return address;
  }

  // Serves `appId` on the bus: every request is recorded and refused.
  void serve(const std::string& scheme, const std::string& appId) {
    // The list element is the user data of the registration below, so it must stay in place while
    // the object is registered.
    handlers.push_back({this, scheme});
    // Follows the rule by which a D-Bus activated application's object path comes from its id:
    // "org.tavrin.test.p42.Refuse_mailto" is served at "/org/tavrin/test/p42/Refuse_mailto".
    // Callers look for it there.
    std::string path = "/" + appId;
    for (char& c : path) c = c == '.' ? '/' : c;
    // One table serves every registration: the callback captures nothing and learns its scheme and
    // where to record from the Handler passed as `data`.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* handler = static_cast<Handler*>(data);
          if (g_strcmp0(method, "Open") == 0) {
            GVariantIter* uris = nullptr;
            // The null pointer skips the second argument, the platform data. The iterator belongs
            // to us and is freed below.
            g_variant_get(parameters, "(as@a{sv})", &uris, nullptr);
            // "&s" lends the string without copying it; emplace_back makes the copy that outlives
            // the message.
            for (const gchar* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);) {
              handler->owner->calls[handler->scheme].emplace_back(uri);
            }
            g_variant_iter_free(uris);
          }
          // Activate and ActivateAction are refused too, though not recorded. For Open the URLs
          // are stored before the reply goes out, so a caller that sees the failure can count on
          // the record.
          g_dbus_method_invocation_return_dbus_error(invocation, "org.tavrin.Test.Refused",
                                                     "the handler refuses to open anything");
        },
        nullptr,
        nullptr,
        {}};
    GError* error = nullptr;
    // The object is registered before the name is requested, so that whoever finds the name on the
    // bus also finds the object behind it.
    const guint id = g_dbus_connection_register_object(bus, path.c_str(), info->interfaces[0],
                                                       &vtable, &handlers.back(), nullptr, &error);
    if (id == 0) {
      const std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot serve " + path + ": " + message);
    }
    // Noted at once, so that the destructor removes the object even if requesting the name fails.
    objects.push_back(id);
    // Owned before the constructor returns, so that no hand-over can come too early.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", appId.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
      const std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot own " + appId + ": " + message);
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // Since queueing is off, a name held by another connection is answered at once with a
    // different code. The name joins `owned` only after this check, so the destructor releases
    // just what was won here.
    if (result != 1 /* DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER */) {
      throw std::runtime_error("the bus name " + appId + " is taken");
    }
    owned.push_back(appId);
  }

  // Stays 0 when a session bus was already there, and the destructor then leaves that bus running.
  GPid daemon = 0;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  std::list<Handler> handlers;  // stable addresses for the object registrations
  std::vector<guint> objects;
  std::vector<std::string> owned;                         // bus names
  std::map<std::string, std::vector<std::string>> calls;  // by scheme
};

XdgHandlerSandbox::XdgHandlerSandbox(std::initializer_list<std::string> schemes,
                                     std::initializer_list<std::string> refusing) {
  char pattern[] = "/tmp/tavrin-xdg-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  const fs::path root(root_);
  fs::create_directories(root / "data" / "applications");
  fs::create_directories(root / "config");
  fs::create_directories(root / "bin");
  fs::create_directories(root / "recorded");

  const char* systemDirs = std::getenv("XDG_DATA_DIRS");
  std::string dataDirs;
  // An unset or empty variable means these two directories, as the XDG base directory
  // specification has it.
  std::stringstream list(
      systemDirs != nullptr && systemDirs[0] != '\0' ? systemDirs : "/usr/local/share:/usr/share");
  int i = 0;
  for (std::string dir; std::getline(list, dir, ':');) {
    if (dir.empty()) continue;
    // Numbering keeps directories with the same last name apart, and the list keeps its order,
    // which is its precedence: "/usr/local/share:/usr/share" becomes system/0 and system/1 under
    // the root.
    const fs::path mirror = root / "system" / std::to_string(i++);
    mirrorWithoutApplications(dir, mirror);
    dataDirs += (dataDirs.empty() ? "" : ":") + mirror.string();
  }

  const std::pair<const char*, std::string> vars[] = {
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_DATA_DIRS", dataDirs},
  };
  for (const auto& [name, value] : vars) setEnv(name, value);
  // The first call of these getters fixes the directories for the process. It shows whether
  // something read them earlier, and otherwise settles them on this sandbox. A second sandbox in
  // the same process has another root and so throws here.
  if (g_get_user_data_dir() != (root / "data").string() ||
      g_get_user_config_dir() != (root / "config").string()) {
    throw std::runtime_error(
        "XdgHandlerSandbox was created after GLib had read the XDG directories; create it first");
  }

  // Every registration adds its line under this one heading, so the file can be written only after
  // the last of them.
  std::string mimeapps = "[Default Applications]\n";
  for (const std::string& scheme : schemes) registerScheme(scheme, mimeapps);
  // Without refusing schemes no bus is needed, and refusing_ stays null.
  if (refusing.size() != 0) {
    refusing_ = std::make_unique<Refusing>();
    refusing_->connect(*this);
    for (const std::string& scheme : refusing) registerRefusingScheme(scheme, mimeapps);
  }
  writeFile(root / "config" / "mimeapps.list", mimeapps);
}

void XdgHandlerSandbox::setEnv(const char* name, const std::string& value) {
  const char* old = std::getenv(name);
  // Copied before setenv, which may invalidate `old`. An unset variable is kept as nullopt, apart
  // from an empty one, so that it is unset again at the end.
  savedEnv_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  setenv(name, value.c_str(), 1);
}

// Three things must agree on the names: for "mailto", the script bin/record-mailto, the desktop
// file tavrin-test-recorder-mailto.desktop that runs it, and the mimeapps line that makes that
// desktop file the default.
void XdgHandlerSandbox::registerScheme(const std::string& scheme, std::string& mimeapps) {
  if (!isSchemeName(scheme)) throw std::invalid_argument("not a URL scheme: " + scheme);
  const fs::path root(root_);
  const fs::path recorder = root / "bin" / ("record-" + scheme);
  // The URL arrives as one argument and is only ever printed.
  writeFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                          (root / "recorded" / scheme).string() + "'\n");
  // A file made by ofstream is not executable, and Exec starts the script by its path.
  fs::permissions(recorder, fs::perms::owner_all);

  const std::string id = "tavrin-test-recorder-" + scheme + ".desktop";
  writeFile(root / "data" / "applications" / id,
            "[Desktop Entry]\nType=Application\nName=Recorder for " + scheme +
                "\nExec=" + recorder.string() + " %u\nNoDisplay=true\nMimeType=x-scheme-handler/" +
                scheme + ";\n");
  mimeapps += "x-scheme-handler/" + scheme + "=" + id + "\n";
}

void XdgHandlerSandbox::registerRefusingScheme(const std::string& scheme, std::string& mimeapps) {
  if (!isSchemeName(scheme)) throw std::invalid_argument("not a URL scheme: " + scheme);
  // The application's name is its desktop file's; this process's id keeps it apart from the
  // sandboxes of test programs running beside it on the same bus.
  const std::string appId =
      "org.tavrin.test.p" + std::to_string(getpid()) + ".Refuse_" + busElement(scheme);
  // Served first, so that by the time a desktop file points at the application it is already on
  // the bus.
  refusing_->serve(scheme, appId);
  // The system starts it over D-Bus; Exec is never run, and would record nothing if it were.
  writeFile(fs::path(root_) / "data" / "applications" / (appId + ".desktop"),
            "[Desktop Entry]\nType=Application\nName=Refusing handler for " + scheme +
                "\nExec=/bin/false %u\nDBusActivatable=true\nNoDisplay=true\n"
                "MimeType=x-scheme-handler/" +
                scheme + ";\n");
  mimeapps += "x-scheme-handler/" + scheme + "=" + appId + ".desktop\n";
}

XdgHandlerSandbox::~XdgHandlerSandbox() {
  refusing_.reset();
  // Newest first, so that a name set twice ends with its first saved value.
  for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
    const auto& [name, value] = *it;
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  // remove_all deletes symbolic links without following them, so the mirrored system directories
  // keep their contents. The error code keeps a failure from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::vector<std::string> XdgHandlerSandbox::recorded(const std::string& scheme) const {
  if (refusing_) {
    // A refusing scheme without calls so far falls through to its file, which does not exist, and
    // so gives an empty list.
    auto it = refusing_->calls.find(scheme);
    if (it != refusing_->calls.end()) return it->second;
  }
  std::vector<std::string> urls;
  std::ifstream in(fs::path(root_) / "recorded" / scheme);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only complete lines: a handler may still be writing.
  std::size_t start = 0;
  // Text after the last newline is left for a later call: "a\nb\nc" gives "a" and "b".
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    urls.push_back(text.substr(start, nl - start));
  }
  return urls;
}

// A URL recorded before the call counts as well, so this returns at once when there is one; it
// does not wait for a further one.
std::optional<std::string> XdgHandlerSandbox::waitForRecorded(
    const std::string& scheme, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A round turns the context at most 100 times without blocking, so a busy loop cannot hold off
  // the deadline. The records are read before the time is checked, so even a zero timeout gets one
  // full round.
  for (;;) {
    // The handler runs in a process of its own: poll its file while the loop turns.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    auto urls = recorded(scheme);
    if (!urls.empty()) return urls.back();
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tavrin::testing
