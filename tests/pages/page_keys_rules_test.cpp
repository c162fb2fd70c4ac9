/*
 * Checks pageCommandFor with two tables of key chords: those that must give a command and those
 * that must give None and so stay with the page. Each row's letters become modifier flags in
 * chord() before the lookup. Modifiers must match exactly, so an extra one either selects another
 * command or none at all; Shift with Ctrl and plus or minus is the exception.
 */
#include "pages/page_keys_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin {
namespace {

// Modifiers in one word: C(trl), A(lt), S(hift), W (Super).
KeyChord chord(PageKey key, const std::string& mods = "") {
  // The order of the letters does not matter, "CS" and "SC" give the same chord, and an unknown or
  // lower-case letter is ignored without a failure.
  KeyChord c;
  c.key = key;
  c.ctrl = mods.find('C') != std::string::npos;
  c.alt = mods.find('A') != std::string::npos;
  c.shift = mods.find('S') != std::string::npos;
  c.super = mods.find('W') != std::string::npos;
  return c;
}

struct KeyCase {
  PageKey key;
  const char* mods;
  PageCommand command;
};

TEST(PageKeysRules, TheBrowsersKeysDoWhatTheyDoInABrowser) {
  // Both reload keys have a plain and a cache-bypassing form, but with different modifiers: F5
  // gains Ctrl, while Ctrl+R gains Shift.
  const KeyCase cases[] = {
      {PageKey::F5, "", PageCommand::Reload},
      {PageKey::R, "C", PageCommand::Reload},
      {PageKey::R, "CS", PageCommand::ReloadBypassingCache},
      {PageKey::F5, "C", PageCommand::ReloadBypassingCache},
      {PageKey::Left, "A", PageCommand::Back},
      {PageKey::Right, "A", PageCommand::Forward},
      {PageKey::Home, "A", PageCommand::Home},
      {PageKey::Plus, "C", PageCommand::ZoomIn},
      {PageKey::Plus, "CS", PageCommand::ZoomIn},  // "+" is Shift+"=" on many layouts
      {PageKey::Minus, "C", PageCommand::ZoomOut},
      {PageKey::Minus, "CS", PageCommand::ZoomOut},
      {PageKey::Zero, "C", PageCommand::ZoomReset},
      {PageKey::F, "C", PageCommand::Find},
      {PageKey::P, "C", PageCommand::Print},
      {PageKey::W, "C", PageCommand::CloseWindow},
      {PageKey::Q, "C", PageCommand::CloseWindow},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(pageCommandFor(chord(c.key, c.mods)), c.command)
        << static_cast<int>(c.key) << " with " << c.mods;
  }
}

TEST(PageKeysRules, KeysWithoutCtrlOrAltAndOtherModifierMixesStayThePages) {
  // Near misses matter most here: Ctrl+Shift+0 gives None although Ctrl+Shift+Plus zooms, and Left
  // needs Alt alone, not Ctrl and not Alt+Shift.
  const KeyCase cases[] = {
      // A slide deck's or a game's own keys.
      {PageKey::Left, "", PageCommand::None},
      {PageKey::Right, "", PageCommand::None},
      {PageKey::Home, "", PageCommand::None},
      {PageKey::R, "", PageCommand::None},
      {PageKey::F, "", PageCommand::None},
      {PageKey::Plus, "S", PageCommand::None},
      {PageKey::Left, "S", PageCommand::None},
      // Another modifier held with the shortcut's: not the shortcut.
      {PageKey::F5, "S", PageCommand::None},
      {PageKey::F5, "W", PageCommand::None},
      {PageKey::R, "CW", PageCommand::None},
      {PageKey::R, "CA", PageCommand::None},
      {PageKey::Left, "AS", PageCommand::None},
      {PageKey::Left, "C", PageCommand::None},
      {PageKey::Zero, "CS", PageCommand::None},
      {PageKey::F, "CS", PageCommand::None},
      {PageKey::W, "CS", PageCommand::None},
      {PageKey::Other, "C", PageCommand::None},
      {PageKey::Other, "A", PageCommand::None},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(pageCommandFor(chord(c.key, c.mods)), c.command)
        << static_cast<int>(c.key) << " with " << c.mods;
  }
}

}  // namespace
}  // namespace tavrin
