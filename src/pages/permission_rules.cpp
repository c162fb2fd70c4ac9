#include "pages/permission_rules.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "core/log.h"
#include "core/state_files.h"

namespace tavrin {
namespace {

// The first line of the file; anything else there means the file is not ours to read.
constexpr std::string_view kHeader = "# Tavrin permissions 1";

struct KindName {
  PermissionKind kind;
  const char* name;
};

constexpr std::array<KindName, 11> kKindNames{{
    {PermissionKind::Notifications, "notifications"},
    {PermissionKind::Location, "location"},
    {PermissionKind::Camera, "camera"},
    {PermissionKind::Microphone, "microphone"},
    {PermissionKind::CameraAndMicrophone, "camera-and-microphone"},
    {PermissionKind::ScreenSharing, "screen"},
    {PermissionKind::ClipboardRead, "clipboard-read"},
    {PermissionKind::DeviceList, "device-list"},
    {PermissionKind::PointerLock, "pointer-lock"},
    {PermissionKind::ProtectedMedia, "protected-media"},
    {PermissionKind::StorageAccess, "storage-access"},
}};

// Tabs and line ends separate the file's fields and lines: a field holding one cannot be kept.
bool plainField(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// What the person is shown for an origin: host and port, without the scheme.
std::string siteName(const std::string& origin) {
  const std::size_t scheme = origin.find("://");
  if (origin.empty() || scheme == std::string::npos) return "This page";
  return origin.substr(scheme + 3);
}

}  // namespace

std::string permissionKindName(PermissionKind kind) {
  for (const KindName& k : kKindNames) {
    if (k.kind == kind) return k.name;
  }
  return "unknown";
}

std::optional<PermissionKind> permissionKindFromName(const std::string& name) {
  for (const KindName& k : kKindNames) {
    if (name == k.name) return k.kind;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// PermissionStore

PermissionStore::PermissionStore(std::string directory) : directory_(std::move(directory)) {}

std::string PermissionStore::defaultDirectory() {
  return userStateDirectory();
}

bool PermissionStore::rememberable(const std::string& origin) {
  std::string rest;
  if (origin.rfind("https://", 0) == 0) {
    rest = origin.substr(8);
  } else if (origin.rfind("http://", 0) == 0) {
    rest = origin.substr(7);
  } else {
    return false;
  }
  if (rest.empty() || !plainField(origin)) return false;
  // Scheme, host and port only: nothing that could make two sites one.
  return rest.find_first_of("/?#@ ") == std::string::npos;
}

std::string PermissionStore::path() const {
  return joinPath(directory_, kFileName);
}

void PermissionStore::load() {
  answers_.clear();
  const std::optional<std::string> contents = readStateFile(path());
  if (!contents) return;
  const std::string& text = *contents;

  // A damaged file is read as a whole or not at all: half a list of answers would let a site
  // through that the person blocked, or ask again about one they allowed.
  std::map<Key, PermissionDecision> read;
  const auto damaged = [this] {
    logWarning("Ignoring the damaged permission answers in " + path());
  };
  if (text.empty() || text.back() != '\n') return damaged();
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (first) {
      if (line != kHeader) return damaged();
      first = false;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = splitTabs(line);
    if (fields.size() != 4 || !rememberable(fields[0])) return damaged();
    const std::optional<PermissionKind> kind = permissionKindFromName(fields[1]);
    if (!kind || !plainField(fields[2])) return damaged();
    PermissionDecision decision;
    if (fields[3] == "allow") {
      decision = PermissionDecision::Allow;
    } else if (fields[3] == "block") {
      decision = PermissionDecision::Block;
    } else {
      return damaged();
    }
    read[Key{fields[0], *kind, fields[2]}] = decision;
  }
  answers_ = std::move(read);
}

std::optional<PermissionDecision> PermissionStore::find(const std::string& origin,
                                                        PermissionKind kind,
                                                        const std::string& detail) const {
  auto it = answers_.find(Key{origin, kind, detail});
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

Status PermissionStore::remember(const std::string& origin, PermissionKind kind,
                                 const std::string& detail, PermissionDecision decision) {
  if (!rememberable(origin) || !plainField(detail)) {
    return Error::generic("Answers for " + (origin.empty() ? "this page" : origin) +
                          " are not kept");
  }
  answers_[Key{origin, kind, detail}] = decision;
  return write();
}

std::vector<std::string> PermissionStore::notificationOrigins(PermissionDecision decision) const {
  std::vector<std::string> out;
  for (const auto& [key, answer] : answers_) {
    if (std::get<1>(key) == PermissionKind::Notifications && std::get<2>(key).empty() &&
        answer == decision) {
      out.push_back(std::get<0>(key));
    }
  }
  return out;
}

Status PermissionStore::write() const {
  std::string text(kHeader);
  text +=
      "\n# origin, what, detail, answer (tab-separated). Delete a line, or the whole file while "
      "Tavrin is not running, to be asked again.\n";
  for (const auto& [key, decision] : answers_) {
    text += std::get<0>(key) + '\t' + permissionKindName(std::get<1>(key)) + '\t' +
            std::get<2>(key) + '\t' + (decision == PermissionDecision::Allow ? "allow" : "block") +
            '\n';
  }

  return replaceStateFile(directory_, kFileName, text);
}

// ---------------------------------------------------------------------------------------------
// Prompts

PermissionPromptText describePermission(const PermissionRequest& request) {
  const std::string site = siteName(request.origin);
  switch (request.kind) {
    case PermissionKind::Notifications:
      return {"Show notifications?", site + " wants to show notifications on your desktop."};
    case PermissionKind::Location:
      return {"Share your location?", site + " wants to know your location."};
    case PermissionKind::Camera:
      return {"Use your camera?", site + " wants to use your camera."};
    case PermissionKind::Microphone:
      return {"Use your microphone?", site + " wants to use your microphone."};
    case PermissionKind::CameraAndMicrophone:
      return {"Use your camera and microphone?",
              site + " wants to use your camera and your microphone."};
    case PermissionKind::ScreenSharing:
      return {"Share your screen?", site + " wants to see what your screen shows."};
    case PermissionKind::ClipboardRead:
      return {"Read the clipboard?", site + " wants to read what you have copied."};
    case PermissionKind::DeviceList:
      return {"List your cameras and microphones?",
              site + " wants to know the names of your cameras and microphones."};
    case PermissionKind::PointerLock:
      return {"Take over the mouse pointer?",
              site + " wants to hide the mouse pointer and use its movements."};
    case PermissionKind::ProtectedMedia:
      return {"Play protected media?",
              site + " wants to play protected media" +
                  (request.detail.empty() ? std::string() : " (" + request.detail + ")") + "."};
    case PermissionKind::StorageAccess:
      return {"Let another site use its cookies?",
              (request.detail.empty() ? std::string("Another site") : request.detail) +
                  " wants to use its cookies and stored data while you visit " + site + "."};
  }
  return {"Allow?", site + " asks for a permission."};
}

// One alert on screen and every request waiting for its answer. The alert's buttons hold it; once
// the alert is gone without an answer, the requests are refused.
struct PermissionRules::Prompt {
  PermissionRequest request;
  std::shared_ptr<PermissionStore> store;
  std::function<void(const PermissionStore&)> notificationsChanged;
  std::vector<PermissionAnswer> answers;
  bool decided = false;

  ~Prompt() {
    if (!decided) answerAll(PermissionDecision::Block);
  }

  void answerAll(PermissionDecision decision) {
    decided = true;
    std::vector<PermissionAnswer> waiting = std::move(answers);
    answers.clear();
    for (PermissionAnswer& answer : waiting) answer(decision);
  }

  void decide(PermissionDecision decision) {
    if (decided) return;
    if (PermissionStore::rememberable(request.origin)) {
      Status saved = store->remember(request.origin, request.kind, request.detail, decision);
      if (!saved.ok()) {
        logWarning("The answer holds until Tavrin ends: " + saved.error().message);
      }
      if (request.kind == PermissionKind::Notifications && notificationsChanged) {
        notificationsChanged(*store);
      }
    }
    answerAll(decision);
  }
};

PermissionRules::PermissionRules(Navigator& navigator, std::shared_ptr<PermissionStore> store,
                                 std::function<void(const PermissionStore&)> notificationsChanged)
    : navigator_(navigator),
      store_(std::move(store)),
      notificationsChanged_(std::move(notificationsChanged)) {}

PermissionRules::~PermissionRules() = default;

void PermissionRules::decide(const PermissionRequest& request, PermissionAnswer answer) {
  if (!answer) return;
  if (!request.available) {
    answer(PermissionDecision::Block);
    return;
  }
  // The names of the devices go to the sites that may use them, and are never asked about on
  // their own: a page asks for them before every camera request.
  if (request.kind == PermissionKind::DeviceList) {
    bool allowed = false;
    for (PermissionKind media : {PermissionKind::Camera, PermissionKind::Microphone,
                                 PermissionKind::CameraAndMicrophone}) {
      allowed = allowed || store_->find(request.origin, media) == PermissionDecision::Allow;
    }
    answer(allowed ? PermissionDecision::Allow : PermissionDecision::Block);
    return;
  }
  if (PermissionStore::rememberable(request.origin)) {
    if (auto remembered = store_->find(request.origin, request.kind, request.detail)) {
      answer(*remembered);
      return;
    }
  }
  if (!request.mayAsk) return;  // not decided yet: the page may still ask

  const Key key{request.origin, request.kind, request.detail};
  if (auto it = prompts_.find(key); it != prompts_.end()) {
    if (auto shown = it->second.lock(); shown && !shown->decided) {
      shown->answers.push_back(std::move(answer));
      return;
    }
  }
  auto prompt = std::make_shared<Prompt>();
  prompt->request = request;
  prompt->store = store_;
  prompt->notificationsChanged = notificationsChanged_;
  prompt->answers.push_back(std::move(answer));
  prompts_[key] = prompt;

  const PermissionPromptText text = describePermission(request);
  AlertDialog alert{text.title, text.content, {}};
  // Block first: the first button has the focus, and Enter should not give anything away.
  for (PermissionDecision choice : {PermissionDecision::Block, PermissionDecision::Allow}) {
    alert.actions.push_back(DialogAction{choice == PermissionDecision::Allow ? kAllow : kBlock,
                                         [prompt, choice, &navigator = navigator_] {
                                           // Closing the alert may destroy this very function: keep
                                           // what it needs.
                                           std::shared_ptr<Prompt> shown = prompt;
                                           const PermissionDecision chosen = choice;
                                           if (shown->decided) return;
                                           navigator.goBack();
                                           shown->decide(chosen);
                                         }});
  }
  navigator_.showDialog(std::move(alert));
}

}  // namespace tavrin
