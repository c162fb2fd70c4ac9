#include "platform/gtk/webkit_link_menu.h"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <utility>

#include "core/web_view.h"

namespace tavrin {

void editContextMenu(WebKitContextMenu* menu, WebKitHitTestResult* hit,
                     std::function<void(const std::string&)> openInBrowser) {
  const char* link = webkit_hit_test_result_context_is_link(hit) != FALSE
                         ? webkit_hit_test_result_get_link_uri(hit)
                         : nullptr;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        webkit_context_menu_remove(menu, item);
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: {
        const gint position = g_list_index(webkit_context_menu_get_items(menu), item);
        webkit_context_menu_remove(menu, item);
        if (link == nullptr || !isBrowserLink(link) || !openInBrowser) break;
        GSimpleAction* action = g_simple_action_new("open-link-in-browser", nullptr);
        using Open = std::function<void()>;
        g_signal_connect_data(
            action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
              (*static_cast<Open*>(data))();
            }),
            new Open([openInBrowser, url = std::string(link)] { openInBrowser(url); }),
            +[](gpointer data, GClosure*) { delete static_cast<Open*>(data); }, GConnectFlags(0));
        webkit_context_menu_insert(menu,
                                   webkit_context_menu_item_new_from_gaction(
                                       G_ACTION(action), "Open Link in Browser", nullptr),
                                   position);
        g_object_unref(action);
        break;
      }
      default:
        break;
    }
  }
  g_list_free(items);
}

}  // namespace tavrin
