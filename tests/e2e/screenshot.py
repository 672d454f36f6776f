# Saves the whole X screen (window frame, menu bar and page) as PNG: screenshot.py <file.png>
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

root = Gdk.get_default_root_window()
pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
if pixbuf is None:
    sys.exit("could not read the screen")
pixbuf.savev(sys.argv[1], "png", [], [])
