#pragma once
// The application's menu bar as data: own items (forwarded to the page as "menu-event" with their
// id), built-in items that act natively, separators and submenus. The GTK backend renders it.

#include <string>
#include <vector>

namespace caldora {

enum class MenuKind { Own, BuiltIn, Separator, Submenu };

// Built-in roles that mean something on Linux.
enum class BuiltInRole { None, About, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize, Zoom, CloseWindow };

struct MenuEntry {
    MenuKind kind = MenuKind::Own;
    std::string id;            // own items
    std::string label;
    std::string accelerator;   // "CmdOrCtrl+Shift+S"; empty when none
    BuiltInRole role = BuiltInRole::None;
    std::vector<MenuEntry> items; // submenus
};

// The seven top-level submenus in order.
std::vector<MenuEntry> const& application_menu();

// "CmdOrCtrl+Shift+S" -> "<Control><Shift>s" (GTK accelerator syntax); "" when empty.
std::string gtk_accelerator(std::string const& accelerator);

// Every own item, depth first, in menu order.
std::vector<MenuEntry const*> own_menu_items();

} // namespace caldora
