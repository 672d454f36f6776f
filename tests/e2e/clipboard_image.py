# Owns the clipboard with a small image, as a screenshot tool leaves it, until killed or 120 s
# pass: clipboard_image.py. Prints "ready" once the image is on the clipboard.
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GdkPixbuf, GLib, Gdk, Gtk  # noqa: E402


def main():
    pixbuf = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 8, 8)
    pixbuf.fill(0x3A7D44FF)
    Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_image(pixbuf)
    GLib.timeout_add_seconds(120, Gtk.main_quit)
    print("ready", flush=True)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
