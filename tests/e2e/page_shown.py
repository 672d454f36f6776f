# Waits until the application's window shows a control or text with this name, read through the
# accessibility bus (so it works while no WebDriver session is attached to the page):
#   page_shown.py <name> [--activate]
# With --activate, it is clicked in its middle, as the mouse would.
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)
from atspi_app import app_windows, dump, walk


TEXT_ROLES = {Atspi.Role.PARAGRAPH, Atspi.Role.STATIC, Atspi.Role.SECTION, Atspi.Role.LABEL, Atspi.Role.TEXT}


def find(name):
    # A control named so comes before a paragraph whose text holds the name (a link in it).
    by_text = None
    for window in app_windows():
        for node, _ in walk(window):
            try:
                if name in (node.get_name() or ""):
                    return node
                if by_text is None and node.get_role() in TEXT_ROLES:
                    text = node.get_text_iface()
                    if name in text.get_text(0, min(text.get_character_count(), 4000)):
                        by_text = node
            except Exception:
                continue
    return by_text


def main():
    name = sys.argv[1]
    deadline = time.time() + 90
    while time.time() < deadline:
        node = find(name)
        if node is not None:
            if "--activate" in sys.argv[2:]:
                box = node.get_extents(Atspi.CoordType.SCREEN)
                x, y = box.x + box.width // 2, box.y + box.height // 2
                Atspi.generate_mouse_event(x, y, "abs")
                time.sleep(0.2)
                Atspi.generate_mouse_event(x, y, "b1c")
            print("shown", name)
            return 0
        time.sleep(0.5)
    print("not shown:", name)
    for window in app_windows():
        dump(window)
    return 1


sys.exit(main())
