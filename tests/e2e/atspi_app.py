# The application's windows and controls on the accessibility bus, for the dialog helpers.
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# Parts of the tree that hold many rows and no controls of interest.
SKIP = {Atspi.Role.TABLE_CELL, Atspi.Role.TABLE_ROW_HEADER, Atspi.Role.TABLE_COLUMN_HEADER}
MENUS = {Atspi.Role.APPLICATION, Atspi.Role.FRAME, Atspi.Role.WINDOW, Atspi.Role.FILLER, Atspi.Role.PANEL,
         Atspi.Role.MENU_BAR, Atspi.Role.MENU}


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node, depth
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        # A child in a page process that has ended answers with an error: it is left out.
        try:
            child = node.get_child_at_index(i)
            if child is None or child.get_role() in SKIP:
                continue
        except Exception:
            continue
        yield from walk(child, depth + 1)


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def applications():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() in ("caldora", "Caldora"):
            yield app


def app_windows():
    for app in applications():
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is not None:
                yield window


def find_dialog(roles, other_than=None):
    for window in app_windows():
        if window.get_role() in roles and showing(window) and window != other_than:
            return window
    return None


def button(root, names):
    for node, _ in walk(root):
        try:
            if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() in names and showing(node):
                return node
        except Exception:
            continue
    return None


def menu_item(node, label):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        if child.get_role() == Atspi.Role.MENU_ITEM and child.get_name() == label:
            return child
        if child.get_role() in MENUS:
            found = menu_item(child, label)
            if found:
                return found
    return None


def dump(root):
    for node, depth in walk(root):
        try:
            print("  " * depth + f"{node.get_role_name()} {node.get_name()!r} showing={showing(node)}")
        except Exception:
            pass
