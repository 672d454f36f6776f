# Whether a rectangle of the X screen changes within some seconds (a caret blinking in it):
#   screen_changes.py <x> <y> <width> <height> <seconds>  prints "changed" or "steady"
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

x, y, width, height = (int(a) for a in sys.argv[1:5])
end = time.monotonic() + float(sys.argv[5])
root = Gdk.get_default_root_window()


def pixels():
    pixbuf = Gdk.pixbuf_get_from_window(root, x, y, width, height)
    if pixbuf is None:
        sys.exit("could not read the screen")
    return pixbuf.get_pixels()


first = pixels()
while time.monotonic() < end:
    if pixels() != first:
        print("changed")
        sys.exit(0)
    time.sleep(0.03)
print("steady")
