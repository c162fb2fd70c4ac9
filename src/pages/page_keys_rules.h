#pragma once

namespace tavrin {

// The keys a browser keeps for itself, whatever the page does with keys. Which key was pressed
// is told in the toolkit's terms by the view; what it does is decided here.
enum class PageKey {
  F5,
  R,
  Left,
  Right,
  Home,
  Plus,   // "+" and "=" (the same key without Shift on many layouts), the keypad's "+"
  Minus,  // "-" and "_", the keypad's "-"
  Zero,   // "0" and the keypad's "0"
  F,
  P,
  W,
  Q,
  Other,
};

struct KeyChord {
  PageKey key = PageKey::Other;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
};

enum class PageCommand {
  None,  // the page's own key
  Reload,
  ReloadBypassingCache,
  Back,
  Forward,
  Home,
  ZoomIn,
  ZoomOut,
  ZoomReset,
  Find,
  Print,
  CloseWindow,
};

// F5 and Ctrl+R reload, Ctrl+Shift+R and Ctrl+F5 fetch everything anew; Alt+Left/Right/Home go
// back, forward and home; Ctrl (with or without Shift) plus/minus zoom, Ctrl+0 resets; Ctrl+F
// finds, Ctrl+P prints, Ctrl+W and Ctrl+Q close. Other modifiers held with them (Super, say)
// leave the key to the page, and so does every key without Ctrl or Alt but F5: a slide deck's
// arrows and Home stay its own.
PageCommand pageCommandFor(const KeyChord& chord);

}  // namespace tavrin
