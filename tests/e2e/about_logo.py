# Opens the application menu's About dialog through the accessibility bus, reads the size of the
# logo it shows, closes the dialog and prints {"width": w, "height": h}: about_logo.py
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from atspi_app import app_windows, applications, button, dump, menu_item, showing, walk  # noqa: E402


def about_dialog():
    for window in app_windows():
        if window.get_role() in (Atspi.Role.DIALOG, Atspi.Role.FRAME) and showing(window):
            for node, _ in walk(window):
                if node.get_role() == Atspi.Role.LABEL and node.get_name() and node.get_name().startswith("Caldora"):
                    if window.get_role() == Atspi.Role.DIALOG:
                        return window
    return None


def logo(dialog):
    for node, _ in walk(dialog):
        if node.get_role() in (Atspi.Role.ICON, Atspi.Role.IMAGE) and showing(node):
            image = node.get_image_iface()
            if image is not None:
                size = image.get_image_size()
                return size.x, size.y
    return None


def main():
    deadline = time.time() + 90
    item = None
    while item is None and time.time() < deadline:
        for app in applications():
            item = item or menu_item(app, "关于 Caldora")
        if item is None:
            time.sleep(0.5)
    if item is None:
        print("menu item not found")
        return 1
    item.do_action(0)
    while time.time() < deadline:
        dialog = about_dialog()
        if dialog is not None:
            size = logo(dialog)
            if size is None:
                dump(dialog)
                return 1
            close = button(dialog, ("关闭", "_关闭", "Close", "_Close"))
            if close is not None:
                close.do_action(0)
            print(json.dumps({"width": size[0], "height": size[1]}))
            return 0
        time.sleep(0.5)
    print("About dialog not found")
    return 1


if __name__ == "__main__":
    sys.exit(main())
