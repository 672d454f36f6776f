# Clicks the left button at a point of the X display, as the mouse would: mouse_click.py <x> <y>
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

x, y = int(sys.argv[1]), int(sys.argv[2])
Atspi.generate_mouse_event(x, y, "abs")
time.sleep(0.2)
Atspi.generate_mouse_event(x, y, "b1c")
