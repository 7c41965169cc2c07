#!/usr/bin/env python3
"""Asks an X window to close the way a window manager does: a WM_PROTOCOLS client message
carrying WM_DELETE_WINDOW. Usage: close_window.py WINDOW_ID (decimal). Prints "sent" once the
X server has taken the request."""
import sys

from Xlib import X, display
from Xlib.protocol import event

d = display.Display()
window = d.create_resource_object("window", int(sys.argv[1]))
protocols = d.intern_atom("WM_PROTOCOLS")
delete = d.intern_atom("WM_DELETE_WINDOW")
message = event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
window.send_event(message, event_mask=X.NoEventMask)
# SendEvent has no answer. An X server that is slow to read (a loaded machine) sees the request
# and the hang-up of the closed connection at once, and then drops the client unread: the
# window would never hear of the request. A round trip makes the server read it first.
d.sync()
d.close()
print("sent")
