# Prints the clipboard's HTML and plain text as JSON: clipboard_html.py
import json
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    html = clipboard.wait_for_contents(Gdk.Atom.intern("text/html", False))
    text = clipboard.wait_for_text()
    data = html.get_data() if html is not None else None
    json.dump({"html": data.decode("utf-8", "replace") if data else None, "text": text}, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
