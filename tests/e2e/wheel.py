# Turns the mouse wheel over a point of the X display, as a writer scrolls:
#   wheel.py <x> <y> up|down <notches>
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

x, y, direction, notches = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
Atspi.generate_mouse_event(x, y, "abs")
time.sleep(0.2)
button = "b4c" if direction == "up" else "b5c"
for _ in range(notches):
    Atspi.generate_mouse_event(x, y, button)
    time.sleep(0.03)
