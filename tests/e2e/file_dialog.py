# Answers the application's native dialogs through the accessibility bus, as a user would.
#   file_dialog.py save <absolute path>   the file chooser: types the path as the name, presses 保存
#   file_dialog.py print <absolute path>  the print dialog: picks the file printer, names the file, prints
# Without a match within the time limit it prints the dialog's tree and exits 1.
import os
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from atspi_app import button, dump, find_dialog, showing, walk  # noqa: E402


def first(root, test):
    for node, _ in walk(root):
        try:
            if test(node):
                return node
        except Exception:
            continue
    return None


def name_entry(root):
    def editable(n):
        states = n.get_state_set()
        return (n.get_role() == Atspi.Role.TEXT and states.contains(Atspi.StateType.EDITABLE)
                and states.contains(Atspi.StateType.SHOWING))
    return first(root, editable)


def set_text(entry, text):
    editor = entry.get_editable_text_iface()
    editor.set_text_contents(text)


def answer_save(path, other_than=None):
    dialog = find_dialog({Atspi.Role.FILE_CHOOSER}, other_than) or find_dialog({Atspi.Role.DIALOG}, other_than)
    if dialog is None:
        return None
    entry = name_entry(dialog)
    accept = button(dialog, ("保存", "Save", "Select", "选择"))
    if entry is None or accept is None:
        return dialog
    set_text(entry, path)
    time.sleep(0.3)
    accept.do_action(0)
    return True


def printer_cell(dialog, names):
    # The printer list's cells are left out of the walk; read the list itself.
    for node, _ in walk(dialog):
        if node.get_role() in (Atspi.Role.TABLE, Atspi.Role.TREE_TABLE):
            for i in range(node.get_child_count()):
                cell = node.get_child_at_index(i)
                if cell is not None and cell.get_name() in names:
                    return cell
    return None


def click(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(box.x + box.width // 2, box.y + box.height // 2, "b1c")


def answer_print(path):
    dialog = find_dialog({Atspi.Role.DIALOG})
    if dialog is None:
        return None
    printer = printer_cell(dialog, ("Print to File", "打印到文件"))
    ok = button(dialog, ("打印", "_打印", "Print"))
    if printer is None or ok is None:
        return dialog
    click(printer)
    time.sleep(0.8)
    # The file printer names its output through a button that opens a file chooser.
    output = first(dialog, lambda n: n.get_role() == Atspi.Role.PUSH_BUTTON and showing(n)
                   and n.get_name().endswith((".pdf", ".ps", ".svg")))
    if output is None:
        return dialog
    output.do_action(0)
    deadline = time.time() + 30
    while answer_save(path, other_than=dialog) is not True:
        if time.time() > deadline:
            return dialog
        time.sleep(0.5)
    deadline = time.time() + 30
    while not output.get_name().endswith(os.path.basename(path)):
        if time.time() > deadline:
            return dialog
        time.sleep(0.3)
    ok.do_action(0)
    return True


def main():
    kind, path = sys.argv[1], sys.argv[2]
    handler = answer_save if kind == "save" else answer_print
    deadline = time.time() + 60
    last = None
    while time.time() < deadline:
        result = handler(path)
        if result is True:
            print("answered", kind)
            return 0
        last = result or last
        time.sleep(0.5)
    print("dialog not answered:", kind)
    if last is not None:
        dump(last)
    return 1


sys.exit(main())
