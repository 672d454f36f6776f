# Chooses an item of the application's menu bar through the accessibility bus, as a user's click
# would: menu_click.py <item id for messages> <item label>
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

WALK = {Atspi.Role.APPLICATION, Atspi.Role.FRAME, Atspi.Role.WINDOW, Atspi.Role.FILLER, Atspi.Role.PANEL,
        Atspi.Role.MENU_BAR, Atspi.Role.MENU}


def find_item(node, label):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        role = child.get_role()
        if role in (Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM) and child.get_name() == label:
            return child
        if role in WALK:
            found = find_item(child, label)
            if found:
                return found
    return None


def main():
    label = sys.argv[2]
    deadline = time.time() + 90
    while time.time() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is None or app.get_name() not in ("caldora", "Caldora"):
                continue
            item = find_item(app, label)
            if item is not None:
                item.do_action(0)
                print("activated", sys.argv[1])
                return 0
        time.sleep(0.5)
    print("menu item not found:", label)
    return 1


sys.exit(main())
