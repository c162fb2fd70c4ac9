#include "views/win32/downloads_view.h"

#include <algorithm>
#include <utility>

#include "core/look.h"
#include "platform/windows/windows_strings.h"
#include "views/win32/win32_accessible.h"
#include "views/win32/win32_drawing.h"

namespace tavrin {
namespace {

constexpr wchar_t kCardClass[] = L"TavrinDownloadNotice";

enum Command { kDismiss = 1, kOpen, kShow, kCancel };

constexpr uint32_t kWhite = 0xFFFFFFFF;
// White over brandColor at these strengths, as the GTK look lays them.
constexpr unsigned kDimText = 0xCC;
constexpr unsigned kButtonFill = 0x26;
constexpr unsigned kButtonPressed = 0x4D;
constexpr unsigned kTrough = 0x40;

// Logical pixels, as on GTK.
constexpr int kMargin = 10;
constexpr int kWidth = 340;
constexpr int kSpacing = 8;  // between cards, and between buttons
constexpr int kPadX = 16;
constexpr int kPadY = 12;
constexpr int kGap = 6;  // between a card's rows
constexpr int kRadius = 15;
constexpr int kBarHeight = 4;
constexpr int kButtonPadX = 12;
constexpr int kButtonPadY = 4;
constexpr int kDismissSize = 20;
constexpr int kTextSize = 15;
constexpr int kStatusSize = 13;

std::wstring textOf(HWND w) {
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(w)) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
  return text;
}

void setText(HWND w, const std::wstring& text) {
  if (textOf(w) != text) ::SetWindowTextW(w, text.c_str());
}

void show(HWND w, bool shown) {
  if ((::IsWindowVisible(w) != FALSE) != shown) ::ShowWindow(w, shown ? SW_SHOWNA : SW_HIDE);
}

bool visible(HWND w) {
  return (::GetWindowLongPtrW(w, GWL_STYLE) & WS_VISIBLE) != 0;
}

WNDPROC& originalButtonProc() {
  static WNDPROC original = nullptr;
  return original;
}

}  // namespace

struct DownloadsView::Card {
  std::uint64_t id = 0;
  HWND box = nullptr;
  HWND title = nullptr;
  HWND status = nullptr;
  HWND dismiss = nullptr;
  HWND open = nullptr;
  HWND show = nullptr;
  HWND cancel = nullptr;
  std::optional<double> progress;
  RECT bar{};                                  // where the progress bar is drawn, in the card
  std::optional<DownloadsState::Phase> phase;  // the phase last rendered
};

DownloadsView::DownloadsView(Deps deps, HWND parent, std::function<void()> leave)
    : deps_(deps), parent_(parent), leave_(std::move(leave)) {
  static const bool registered = (win32::registerClass(kCardClass, &DownloadsView::cardProc), true);
  (void)registered;
  brand_ = ::CreateSolidBrush(win32::rgb(brandColor));
  state_ = std::make_unique<DownloadsState>(
      DownloadsState::Deps{deps.downloads, deps.folder, deps.fileManager, deps.opener, deps.loop},
      [this] { render(); });
}

DownloadsView::~DownloadsView() {
  state_.reset();
  for (auto& [id, card] : cards_) {
    ::SetWindowLongPtrW(card->box, GWLP_USERDATA, 0);
    ::DestroyWindow(card->box);
  }
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(titleFont_), static_cast<HGDIOBJ>(statusFont_),
                    static_cast<HGDIOBJ>(buttonFont_), static_cast<HGDIOBJ>(brand_)}) {
    if (o) ::DeleteObject(o);
  }
}

HWND DownloadsView::card(std::uint64_t id) const {
  auto it = cards_.find(id);
  return it != cards_.end() ? it->second->box : nullptr;
}

HWND DownloadsView::button(std::uint64_t id, const std::wstring& label) const {
  auto it = cards_.find(id);
  if (it == cards_.end()) return nullptr;
  for (HWND b : {it->second->dismiss, it->second->open, it->second->show, it->second->cancel}) {
    if (textOf(b) == label) return b;
  }
  return nullptr;
}

DownloadsView::Card& DownloadsView::addCard(std::uint64_t id) {
  auto card = std::make_unique<Card>();
  Card& c = *card;
  c.id = id;
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  c.box = ::CreateWindowExW(WS_EX_CONTROLPARENT, kCardClass, L"",
                            WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 0, parent_,
                            nullptr, instance, nullptr);
  ::SetWindowLongPtrW(c.box, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  c.title = ::CreateWindowExW(0, L"Static", L"",
                              WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, 0, 0,
                              0, 0, c.box, nullptr, instance, nullptr);
  c.status = ::CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0,
                               0, 0, 0, c.box, nullptr, instance, nullptr);
  const auto makeButton = [&](const wchar_t* label, int command) {
    HWND b = ::CreateWindowExW(0, L"Button", label, WS_CHILD | WS_TABSTOP | BS_OWNERDRAW, 0, 0, 0,
                               0, c.box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(command)),
                               instance, nullptr);
    WNDPROC previous = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
        b, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DownloadsView::buttonProc)));
    if (originalButtonProc() == nullptr) originalButtonProc() = previous;
    return b;
  };
  // In reading order, which Tab follows: the header's Dismiss, then the actions.
  c.dismiss = makeButton(L"Dismiss", kDismiss);
  c.open = makeButton(L"Open", kOpen);
  c.show = makeButton(L"Show in folder", kShow);
  c.cancel = makeButton(L"Cancel", kCancel);
  ensureFonts();
  for (HWND w : {c.title, c.dismiss, c.open, c.show, c.cancel}) {
    ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(w == c.title ? titleFont_ : buttonFont_),
                   FALSE);
  }
  ::SendMessageW(c.status, WM_SETFONT, reinterpret_cast<WPARAM>(statusFont_), FALSE);
  return *cards_.emplace(id, std::move(card)).first->second;
}

void DownloadsView::ensureFonts() {
  const UINT dpi = win32::dpiOf(parent_);
  if (titleFont_ != nullptr && fontDpi_ == dpi) return;
  for (HFONT* font : {&titleFont_, &statusFont_, &buttonFont_}) {
    if (*font) ::DeleteObject(*font);
  }
  titleFont_ = win32::makeFont(L"Lato", kTextSize, FW_BOLD, dpi);
  statusFont_ = win32::makeFont(L"Lato", kStatusSize, 500, dpi);
  buttonFont_ = win32::makeFont(L"Lato", kTextSize, FW_BOLD, dpi);
  fontDpi_ = dpi;
  for (auto& [id, c] : cards_) {
    for (HWND w : {c->title, c->dismiss, c->open, c->show, c->cancel}) {
      ::SendMessageW(w, WM_SETFONT,
                     reinterpret_cast<WPARAM>(w == c->title ? titleFont_ : buttonFont_), FALSE);
    }
    ::SendMessageW(c->status, WM_SETFONT, reinterpret_cast<WPARAM>(statusFont_), FALSE);
  }
}

void DownloadsView::render() {
  const std::vector<DownloadsState::Notice> notices = state_->notices();
  for (auto it = cards_.begin(); it != cards_.end();) {
    const bool kept = std::any_of(notices.begin(), notices.end(),
                                  [&](const auto& n) { return n.id == it->first; });
    if (kept) {
      ++it;
      continue;
    }
    HWND box = it->second->box;
    // The keyboard goes back to the page rather than nowhere.
    const bool hadFocus = ::IsChild(box, ::GetFocus()) != FALSE;
    it = cards_.erase(it);
    ::SetWindowLongPtrW(box, GWLP_USERDATA, 0);
    ::DestroyWindow(box);
    if (hadFocus && !focus() && leave_) leave_();
  }
  for (const DownloadsState::Notice& n : notices) {
    auto found = cards_.find(n.id);
    Card& c = found != cards_.end() ? *found->second : addCard(n.id);
    setText(c.title, windows::widen(n.title));
    setText(c.status, windows::widen(n.status));
    // What a screen reader says of the card; a new name is an event for it.
    setText(c.box, windows::widen(n.accessibleName));
    c.progress = n.progress;
    show(c.cancel, n.canCancel);
    show(c.open, n.canOpen);
    show(c.show, n.canShowInFolder);
    show(c.dismiss, n.canDismiss);
    // A button that hid with the keyboard on it hands it on.
    if (HWND focused = ::GetFocus(); ::GetParent(focused) == c.box && !visible(focused)) {
      if (!focus() && leave_) leave_();
    }
  }
  place();
  for (auto& [id, c] : cards_) ::ShowWindow(c->box, SW_SHOWNA);
  // Told once the notices show, without the focus leaving the page: a new download, and how
  // one ended.
  for (const DownloadsState::Notice& n : notices) {
    Card& c = *cards_.at(n.id);
    if (DownloadsState::announces(c.phase, n)) {
      ::NotifyWinEvent(EVENT_SYSTEM_ALERT, c.box, OBJID_CLIENT, CHILDID_SELF);
    }
    c.phase = n.phase;
  }
}

int DownloadsView::layoutCard(Card& c, int width) {
  const UINT dpi = fontDpi_;
  const auto px = [dpi](int logical) { return win32::scaled(logical, dpi); };
  HDC dc = ::GetDC(c.box);
  const auto textHeight = [&](HFONT font, const std::wstring& text, int w, UINT flags) {
    HGDIOBJ old = ::SelectObject(dc, font);
    RECT r{0, 0, std::max(1, w), 0};
    ::DrawTextW(dc, text.empty() ? L" " : text.c_str(), -1, &r, DT_CALCRECT | DT_NOPREFIX | flags);
    ::SelectObject(dc, old);
    return static_cast<int>(r.bottom);
  };
  const auto buttonSize = [&](HWND b) {
    HGDIOBJ old = ::SelectObject(dc, buttonFont_);
    const std::wstring label = textOf(b);
    SIZE s{};
    ::GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &s);
    ::SelectObject(dc, old);
    return SIZE{s.cx + 2 * px(kButtonPadX), s.cy + 2 * px(kButtonPadY)};
  };

  const int inner = width - 2 * px(kPadX);
  const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  int y = px(kPadY);
  const int dismiss = px(kDismissSize);
  const int titleHeight =
      std::max(dismiss, textHeight(titleFont_, textOf(c.title), inner, DT_SINGLELINE));
  ::SetWindowPos(c.title, nullptr, px(kPadX), y, inner - dismiss - px(kSpacing), titleHeight,
                 flags);
  ::SetWindowPos(c.dismiss, nullptr, width - px(kPadX) - dismiss, y, dismiss, dismiss, flags);
  y += titleHeight + px(kGap);
  const int statusHeight = textHeight(statusFont_, textOf(c.status), inner, DT_WORDBREAK);
  ::SetWindowPos(c.status, nullptr, px(kPadX), y, inner, statusHeight, flags);
  y += statusHeight;
  if (c.progress) {
    y += px(kGap);
    c.bar = RECT{px(kPadX), y, px(kPadX) + inner, y + px(kBarHeight)};
    y += px(kBarHeight);
  }
  int x = px(kPadX);
  int row = 0;
  for (HWND b : {c.open, c.show, c.cancel}) {
    if (!visible(b)) continue;
    const SIZE s = buttonSize(b);
    if (row == 0) y += px(kGap);
    ::SetWindowPos(b, nullptr, x, y, s.cx, s.cy, flags);
    x += s.cx + px(kSpacing);
    row = std::max(row, static_cast<int>(s.cy));
  }
  y += row + px(kPadY);
  ::ReleaseDC(c.box, dc);
  return y;
}

void DownloadsView::place() {
  if (cards_.empty()) return;
  ensureFonts();
  RECT area;
  ::GetClientRect(parent_, &area);
  const auto px = [this](int logical) { return win32::scaled(logical, fontDpi_); };
  const int width =
      std::min(px(kWidth), std::max(1, static_cast<int>(area.right) - 2 * px(kMargin)));
  std::vector<std::pair<Card*, int>> heights;
  for (auto& [id, c] : cards_) heights.emplace_back(c.get(), layoutCard(*c, width));
  // Newest lowest: laid from the bottom up.
  int bottom = area.bottom - px(kMargin);
  for (auto it = heights.rbegin(); it != heights.rend(); ++it) {
    const auto [c, height] = *it;
    ::SetWindowPos(c->box, HWND_TOP, px(kMargin), bottom - height, width, height, SWP_NOACTIVATE);
    const int d = 2 * px(kRadius);
    ::SetWindowRgn(c->box, ::CreateRoundRectRgn(0, 0, width + 1, height + 1, d, d), TRUE);
    ::InvalidateRect(c->box, nullptr, TRUE);
    bottom -= height + px(kSpacing);
  }
}

std::vector<HWND> DownloadsView::buttons() const {
  std::vector<HWND> out;
  for (const auto& [id, c] : cards_) {
    for (HWND b : {c->dismiss, c->open, c->show, c->cancel}) {
      if (visible(b) && ::IsWindowEnabled(b)) out.push_back(b);
    }
  }
  return out;
}

bool DownloadsView::focus() {
  const std::vector<HWND> all = buttons();
  if (all.empty()) return false;
  ::SetFocus(all.front());
  return true;
}

DownloadsView::Card* DownloadsView::cardOf(HWND window) {
  for (auto& [id, c] : cards_) {
    if (c->box == window) return c.get();
  }
  return nullptr;
}

void DownloadsView::pressed(HWND box, int command) {
  const Card* c = cardOf(box);
  if (c == nullptr) return;
  switch (command) {
    case kDismiss:
      state_->dismiss(c->id);
      break;
    case kOpen:
      state_->open(c->id);
      break;
    case kShow:
      state_->showInFolder(c->id);
      break;
    case kCancel:
      state_->cancel(c->id);
      break;
    default:
      break;
  }
}

void DownloadsView::paintCard(const Card& c, HDC dc) {
  RECT r;
  ::GetClientRect(c.box, &r);
  ::FillRect(dc, &r, brand_);
  if (c.progress) {
    const COLORREF brand = win32::rgb(brandColor);
    const RECT& bar = c.bar;
    const int split =
        bar.left + static_cast<int>(std::clamp(*c.progress, 0.0, 1.0) * (bar.right - bar.left));
    win32::fill(dc, bar, win32::blend(kWhite, kTrough, brand));
    win32::fill(dc, RECT{bar.left, bar.top, split, bar.bottom}, win32::rgb(kWhite));
  }
}

// The actions filled a shade lighter than the card, with bold white words; Dismiss a white
// cross. The focused one is ringed in white.
void DownloadsView::drawButton(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  const RECT& r = item.rcItem;
  const COLORREF brand = win32::rgb(brandColor);
  ::FillRect(dc, &r, brand_);
  const bool isDismiss = static_cast<int>(item.CtlID) == kDismiss;
  const bool down = (item.itemState & ODS_SELECTED) != 0;
  const int px1 = std::max(1, win32::scaled(1, fontDpi_));
  if (!isDismiss || down) {
    HBRUSH fill =
        ::CreateSolidBrush(win32::blend(kWhite, down ? kButtonPressed : kButtonFill, brand));
    HGDIOBJ oldBrush = ::SelectObject(dc, fill);
    HGDIOBJ oldPen = ::SelectObject(dc, ::GetStockObject(NULL_PEN));
    const int d = 2 * win32::scaled(4, fontDpi_);
    ::RoundRect(dc, r.left, r.top, r.right + 1, r.bottom + 1, d, d);
    ::SelectObject(dc, oldPen);
    ::SelectObject(dc, oldBrush);
    ::DeleteObject(fill);
  }
  if (isDismiss) {
    HPEN pen = ::CreatePen(PS_SOLID, 2 * px1, win32::rgb(kWhite));
    HGDIOBJ old = ::SelectObject(dc, pen);
    const int inset = (r.right - r.left) * 3 / 10;
    ::MoveToEx(dc, r.left + inset, r.top + inset, nullptr);
    ::LineTo(dc, r.right - inset, r.bottom - inset);
    ::MoveToEx(dc, r.right - inset - 1, r.top + inset, nullptr);
    ::LineTo(dc, r.left + inset - 1, r.bottom - inset);
    ::SelectObject(dc, old);
    ::DeleteObject(pen);
  } else {
    HGDIOBJ oldFont = ::SelectObject(dc, buttonFont_);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, win32::rgb(kWhite));
    RECT text = r;
    const std::wstring label = textOf(item.hwndItem);
    ::DrawTextW(dc, label.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, oldFont);
  }
  if ((item.itemState & ODS_FOCUS) != 0) {
    HPEN pen = ::CreatePen(PS_SOLID, 2 * px1, win32::rgb(kWhite));
    HGDIOBJ oldPen = ::SelectObject(dc, pen);
    HGDIOBJ oldBrush = ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
    ::Rectangle(dc, r.left + px1, r.top + px1, r.right - px1 + 1, r.bottom - px1 + 1);
    ::SelectObject(dc, oldBrush);
    ::SelectObject(dc, oldPen);
    ::DeleteObject(pen);
  }
}

LRESULT CALLBACK DownloadsView::cardProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<DownloadsView*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_ERASEBKGND:
      return TRUE;
    case WM_GETOBJECT:
      // A group, named by its window text: what DownloadsState tells readers.
      if (LRESULT answer =
              win32::answerGetObject(window, wparam, lparam, {ROLE_SYSTEM_GROUPING, {}, {}})) {
        return answer;
      }
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(window, &ps);
      if (const Card* c = self->cardOf(window)) self->paintCard(*c, dc);
      ::EndPaint(window, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      if (const Card* c = self->cardOf(window)) self->paintCard(*c, reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      const Card* c = self->cardOf(window);
      const bool status = c != nullptr && reinterpret_cast<HWND>(lparam) == c->status;
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(
          dc, status ? win32::blend(kWhite, kDimText, win32::rgb(brandColor)) : win32::rgb(kWhite));
      return reinterpret_cast<LRESULT>(self->brand_);
    }
    case WM_DRAWITEM:
      self->drawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) {
        self->pressed(window, LOWORD(wparam));
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// The buttons' keys, whatever message pump runs: Tab and Shift+Tab go along every notice's
// buttons, Enter presses the focused one (Space does by itself), F6 and Shift+F6 leave; the
// page's keys (F5, Alt+Left...) go to the handler first.
LRESULT CALLBACK DownloadsView::buttonProc(HWND button, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  auto* self =
      reinterpret_cast<DownloadsView*>(::GetWindowLongPtrW(::GetParent(button), GWLP_USERDATA));
  if (self != nullptr) {
    if ((message == WM_KEYDOWN || message == WM_SYSKEYDOWN) && self->keys_ &&
        self->keys_(static_cast<UINT>(wparam))) {
      return 0;
    }
    switch (message) {
      case WM_GETDLGCODE:
        if (lparam != 0) {
          const auto* msg = reinterpret_cast<const MSG*>(lparam);
          if (msg->message == WM_KEYDOWN &&
              (msg->wParam == VK_TAB || msg->wParam == VK_RETURN || msg->wParam == VK_F6)) {
            return DLGC_WANTMESSAGE;
          }
        }
        break;
      case WM_KEYDOWN:
        if (wparam == VK_TAB) {
          const std::vector<HWND> all = self->buttons();
          const auto it = std::find(all.begin(), all.end(), button);
          if (it == all.end()) break;
          const auto count = static_cast<std::ptrdiff_t>(all.size());
          const std::ptrdiff_t at = it - all.begin();
          const bool forward = ::GetKeyState(VK_SHIFT) >= 0;
          if ((forward ? at == count - 1 : at == 0) && self->tabOut_ && self->tabOut_(forward)) {
            return 0;
          }
          const std::ptrdiff_t step = forward ? 1 : count - 1;
          ::SetFocus(all[static_cast<size_t>((at + step) % count)]);
          return 0;
        }
        if (wparam == VK_RETURN) {
          ::SendMessageW(::GetParent(button), WM_COMMAND,
                         MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
          return 0;
        }
        if (wparam == VK_F6) {
          if (self->leave_) self->leave_();
          return 0;
        }
        break;
      case WM_CHAR:
        // No beep for the keys handled above.
        if (wparam == L'\t' || wparam == L'\r') return 0;
        break;
      default:
        break;
    }
  }
  return ::CallWindowProcW(originalButtonProc(), button, message, wparam, lparam);
}

}  // namespace tavrin
