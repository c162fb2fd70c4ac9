/*
 * Puts the question for a permission request into words: a short title and a sentence that names
 * the asking site. describePermission() first has siteName() shorten the request's origin, then
 * picks the text by kind. Two of the kinds also work the request's detail into the sentence.
 * Nothing is stored between calls, so the same request gives the same text.
 */
#include "pages/permission_texts.h"

#include <cstddef>

namespace tavrin {
namespace {

// What the person is shown for an origin: host and port, without the scheme.
std::string siteName(const std::string& origin) {
  const std::size_t scheme = origin.find("://");
  if (origin.empty() || scheme == std::string::npos) return "This page";
  return origin.substr(scheme + 3);
}

}  // namespace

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
    // Here detail is the subject of the sentence and the asking origin is the site being visited;
    // an empty detail gives "Another site".
    case PermissionKind::StorageAccess:
      return {"Let another site use its cookies?",
              (request.detail.empty() ? std::string("Another site") : request.detail) +
                  " wants to use its cookies and stored data while you visit " + site + "."};
  }
  // The switch has no default, so a kind without a case of its own ends up here and still gets a
  // question.
  return {"Allow?", site + " asks for a permission."};
}

}  // namespace tavrin
