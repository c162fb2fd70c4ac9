#include "pages/page_keys_rules.h"

namespace tavrin {

PageCommand pageCommandFor(const KeyChord& chord) {
  if (chord.super) return PageCommand::None;
  const bool plain = !chord.ctrl && !chord.alt && !chord.shift;
  const bool ctrl = chord.ctrl && !chord.alt && !chord.shift;
  const bool ctrlShift = chord.ctrl && !chord.alt && chord.shift;
  const bool alt = chord.alt && !chord.ctrl && !chord.shift;

  switch (chord.key) {
    case PageKey::F5:
      if (plain) return PageCommand::Reload;
      if (ctrl) return PageCommand::ReloadBypassingCache;
      break;
    case PageKey::R:
      if (ctrl) return PageCommand::Reload;
      if (ctrlShift) return PageCommand::ReloadBypassingCache;
      break;
    case PageKey::Left:
      if (alt) return PageCommand::Back;
      break;
    case PageKey::Right:
      if (alt) return PageCommand::Forward;
      break;
    case PageKey::Home:
      if (alt) return PageCommand::Home;
      break;
    case PageKey::Plus:
      if (ctrl || ctrlShift) return PageCommand::ZoomIn;
      break;
    case PageKey::Minus:
      if (ctrl || ctrlShift) return PageCommand::ZoomOut;
      break;
    case PageKey::Zero:
      if (ctrl) return PageCommand::ZoomReset;
      break;
    case PageKey::F:
      if (ctrl) return PageCommand::Find;
      break;
    case PageKey::P:
      if (ctrl) return PageCommand::Print;
      break;
    case PageKey::W:
    case PageKey::Q:
      if (ctrl) return PageCommand::CloseWindow;
      break;
    case PageKey::Other:
      break;
  }
  return PageCommand::None;
}

}  // namespace tavrin
