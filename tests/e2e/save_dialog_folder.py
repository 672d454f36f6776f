# Waits for the application's save dialog, tells whether it opened in the given folder (the
# folder's name shown as the place to save in, or the dialog's location), then cancels it:
#   save_dialog_folder.py <absolute folder path>
# Prints "in <folder>" and exits 0, or prints the dialog's tree and exits 1.
import os
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from atspi_app import button, dump, find_dialog, walk  # noqa: E402


def place_names(dialog):
    names = set()
    for node, _ in walk(dialog):
        role = node.get_role()
        if role in (Atspi.Role.COMBO_BOX, Atspi.Role.TOGGLE_BUTTON, Atspi.Role.MENU_ITEM, Atspi.Role.LABEL):
            name = node.get_name()
            if name:
                names.add(name)
    return names


def main():
    folder = sys.argv[1]
    deadline = time.time() + 90
    while time.time() < deadline:
        dialog = find_dialog({Atspi.Role.FILE_CHOOSER}) or find_dialog({Atspi.Role.DIALOG})
        if dialog is not None:
            time.sleep(0.5)
            names = place_names(dialog)
            cancel = button(dialog, ("取消", "_取消", "Cancel", "_Cancel"))
            found = os.path.basename(folder) in names
            if not found:
                dump(dialog)
            if cancel is not None:
                cancel.do_action(0)
            print(("in " if found else "not in ") + folder)
            return 0 if found else 1
        time.sleep(0.5)
    print("save dialog not found")
    return 1


if __name__ == "__main__":
    sys.exit(main())
