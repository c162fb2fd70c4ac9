// The page's context menu as this application edits it, on the engine's own menu objects.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>
#include <vector>

#include "platform/gtk/webkit_link_menu.h"

namespace tavrin {
namespace {

std::vector<WebKitContextMenuAction> actions(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next) {
    out.push_back(
        webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(at->data)));
  }
  return out;
}

WebKitContextMenu* menuOf(std::initializer_list<WebKitContextMenuAction> stock) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action : stock) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

TEST(ContextMenu, ALinkOpensInTheBrowserInsteadOfANewWindowAndThereIsNoInspector) {
  gtk_init();
  WebKitContextMenu* menu = menuOf({WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                                    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                                    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
                                    WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
                                    WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT});
  auto* hit = WEBKIT_HIT_TEST_RESULT(g_object_new(WEBKIT_TYPE_HIT_TEST_RESULT, "context",
                                                  WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK, "link-uri",
                                                  "https://example.org/a?b=c", nullptr));
  std::vector<std::string> opened;
  editContextMenu(menu, hit, [&](const std::string& url) { opened.push_back(url); });

  EXPECT_EQ(actions(menu),
            (std::vector<WebKitContextMenuAction>{
                WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_CUSTOM,
                WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
                WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD}));
  auto* browser =
      static_cast<WebKitContextMenuItem*>(g_list_nth_data(webkit_context_menu_get_items(menu), 1));
  GAction* action = webkit_context_menu_item_get_gaction(browser);
  ASSERT_NE(action, nullptr);
  g_action_activate(action, nullptr);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/a?b=c"});

  g_object_unref(hit);
  g_object_unref(menu);
}

TEST(ContextMenu, OnlyAWebPageIsOfferedToTheBrowser) {
  gtk_init();
  for (const char* link : {"file:///etc/hostname", "mailto:a@example.org", "vscode://open?x=1",
                           "javascript:alert(1)", "data:text/html,hi", "https://"}) {
    SCOPED_TRACE(link);
    WebKitContextMenu* menu = menuOf({WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                                      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                                      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD});
    auto* hit = WEBKIT_HIT_TEST_RESULT(g_object_new(WEBKIT_TYPE_HIT_TEST_RESULT, "context",
                                                    WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK, "link-uri",
                                                    link, nullptr));
    editContextMenu(menu, hit, [](const std::string&) { ADD_FAILURE() << "not a web page"; });
    EXPECT_EQ(actions(menu), (std::vector<WebKitContextMenuAction>{
                                 WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                                 WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD}));
    g_object_unref(hit);
    g_object_unref(menu);
  }
}

TEST(ContextMenu, WithoutALinkOnlyTheInspectorGoes) {
  gtk_init();
  WebKitContextMenu* menu =
      menuOf({WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
              WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT});
  auto* hit = WEBKIT_HIT_TEST_RESULT(g_object_new(
      WEBKIT_TYPE_HIT_TEST_RESULT, "context", WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT, nullptr));
  editContextMenu(menu, hit, [](const std::string&) { ADD_FAILURE() << "nothing to open"; });
  EXPECT_EQ(actions(menu),
            (std::vector<WebKitContextMenuAction>{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
                                                  WEBKIT_CONTEXT_MENU_ACTION_RELOAD}));
  g_object_unref(hit);
  g_object_unref(menu);
}

}  // namespace
}  // namespace tavrin
