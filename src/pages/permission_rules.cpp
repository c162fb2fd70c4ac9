#include "pages/permission_rules.h"

#include <utility>
#include <vector>

#include "core/log.h"
#include "pages/permission_texts.h"

namespace tavrin {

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
