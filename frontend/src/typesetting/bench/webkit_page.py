#!/usr/bin/python3
# Shows one address in a WebKitGTK web view, the engine of the application's window, until it is
# ended. The typesetting benchmark runs its page here; the page posts its figures back itself.
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import Gtk, WebKit2  # noqa: E402

window = Gtk.Window()
window.set_default_size(1200, 900)
view = WebKit2.WebView()
view.get_settings().set_enable_write_console_messages_to_stdout(True)
window.add(view)
window.connect('destroy', Gtk.main_quit)
view.load_uri(sys.argv[1])
window.show_all()
Gtk.main()
