# Presses a key with modifiers on the X display, as the keyboard would: key_press.py Control_L+m [x y]
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Atspi, Gdk  # noqa: E402

# Without a window manager the keyboard goes to the window under the pointer: point at ours.
if len(sys.argv) > 3:
    Atspi.generate_mouse_event(int(sys.argv[2]), int(sys.argv[3]), "abs")
    time.sleep(0.2)

names = sys.argv[1].split("+")
keys = [Gdk.keyval_from_name(n) for n in names]
if any(k in (0, Gdk.KEY_VoidSymbol) for k in keys):
    sys.exit("unknown key in " + sys.argv[1])
# Hardware key codes, so that the held modifiers stay in effect for the last key.
keymap = Gdk.Keymap.get_for_display(Gdk.Display.get_default())
codes = []
for k in keys:
    found, entries = keymap.get_entries_for_keyval(k)
    if not found:
        sys.exit("no key code for " + Gdk.keyval_name(k))
    codes.append(entries[0].keycode)
for c in codes[:-1]:
    Atspi.generate_keyboard_event(c, None, Atspi.KeySynthType.PRESS)
    time.sleep(0.05)
Atspi.generate_keyboard_event(codes[-1], None, Atspi.KeySynthType.PRESSRELEASE)
time.sleep(0.05)
for c in reversed(codes[:-1]):
    Atspi.generate_keyboard_event(c, None, Atspi.KeySynthType.RELEASE)
    time.sleep(0.05)
