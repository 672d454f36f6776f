# Answers the application's native open-file dialog through the accessibility bus, as a user would:
# Ctrl+L shows the location field, the path is typed there and 打开 is pressed.
#   open_dialog.py <absolute path>
# Without a match within the time limit it prints the dialog's tree and exits 1.
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Atspi, Gdk  # noqa: E402

from atspi_app import button, dump, find_dialog, showing, walk  # noqa: E402


def location_entry(root):
    for node, _ in walk(root):
        try:
            states = node.get_state_set()
            if node.get_role() == Atspi.Role.TEXT and states.contains(Atspi.StateType.EDITABLE) and showing(node):
                return node
        except Exception:
            continue
    return None


def answer(path):
    dialog = find_dialog({Atspi.Role.FILE_CHOOSER}) or find_dialog({Atspi.Role.DIALOG})
    if dialog is None:
        return None
    entry = location_entry(dialog)
    if entry is None:
        # The location field appears on Ctrl+L. Without a window manager the keyboard goes to the
        # window under the pointer, and held modifiers need hardware key codes.
        box = dialog.get_extents(Atspi.CoordType.SCREEN)
        Atspi.generate_mouse_event(box.x + box.width // 2, box.y + 10, "abs")
        time.sleep(0.2)
        keymap = Gdk.Keymap.get_for_display(Gdk.Display.get_default())
        ctrl = keymap.get_entries_for_keyval(Gdk.KEY_Control_L)[1][0].keycode
        ell = keymap.get_entries_for_keyval(Gdk.KEY_l)[1][0].keycode
        Atspi.generate_keyboard_event(ctrl, None, Atspi.KeySynthType.PRESS)
        time.sleep(0.05)
        Atspi.generate_keyboard_event(ell, None, Atspi.KeySynthType.PRESSRELEASE)
        time.sleep(0.05)
        Atspi.generate_keyboard_event(ctrl, None, Atspi.KeySynthType.RELEASE)
        time.sleep(0.5)
        return dialog
    accept = button(dialog, ("打开", "_打开", "Open", "_Open"))
    if accept is None:
        return dialog
    entry.get_editable_text_iface().set_text_contents(path)
    time.sleep(0.3)
    accept.do_action(0)
    return True


def main():
    path = sys.argv[1]
    deadline = time.time() + 60
    last = None
    Gdk.init([])
    while time.time() < deadline:
        result = answer(path)
        if result is True:
            return 0
        last = result or last
        time.sleep(0.5)
    if last is not None:
        dump(last)
    print("no open dialog answered")
    return 1


if __name__ == "__main__":
    sys.exit(main())
