# A stand-in for a desktop panel's system tray: owns the X selection _NET_SYSTEM_TRAY_S0 until it
# is ended, so applications see a tray to put their icons in. Prints "ready" once it owns it.
import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

holder = Gtk.Invisible()
holder.realize()
atom = Gdk.Atom.intern("_NET_SYSTEM_TRAY_S0", False)
if not Gdk.selection_owner_set(holder.get_window(), atom, Gdk.CURRENT_TIME, True):
    raise SystemExit("cannot own _NET_SYSTEM_TRAY_S0")
GLib.idle_add(lambda: print("ready", flush=True) and False)
Gtk.main()
