#!/usr/bin/env python3
"""A bare notification area for tests on an X server without a desktop: owns the system tray
selection of screen 0 (_NET_SYSTEM_TRAY_S0) and announces it as a tray manager does, so that a
program sees a notification area. It embeds nothing. Once it owns the selection it goes on in the
background and prints its process number; it ends with its X server, or when it is ended."""
import os
import sys

from Xlib import X, display
from Xlib.protocol import event

d = display.Display()
screen = d.screen()
root = screen.root
selection = d.intern_atom("_NET_SYSTEM_TRAY_S0")
window = root.create_window(-1, -1, 1, 1, 0, screen.root_depth)
window.set_selection_owner(selection, X.CurrentTime)
d.sync()
if d.get_selection_owner(selection) != window:
    print("the tray selection is owned by another client", file=sys.stderr)
    sys.exit(1)
manager = d.intern_atom("MANAGER")
root.send_event(event.ClientMessage(window=root, client_type=manager,
                                    data=(32, [X.CurrentTime, selection, window.id, 0, 0])),
                event_mask=X.StructureNotifyMask)
d.sync()
child = os.fork()
if child:
    print(child, flush=True)
    os._exit(0)
# The caller reads standard output to its end: the serving half keeps none of it open.
null = os.open(os.devnull, os.O_RDWR)
for fd in (0, 1, 2):
    os.dup2(null, fd)
try:
    while True:
        d.next_event()
except Exception:
    pass
