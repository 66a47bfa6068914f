#!/usr/bin/python3
"""A screen reader's client for the process benchmark: waits for Tessaly on the accessibility
bus, reads its whole tree once (as a reader does when a window appears), writes READY to the
file given, then listens to focus, name, state and value events as a reader does until it is
ended. Usage: reader_client.py READY_FILE"""

import sys
import time
from pathlib import Path

import pyatspi


def the_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == "Tessaly":
            return a
    return None


def read(o):
    count = 1
    _ = (o.name, o.getRole(), o.getState())
    for i in range(o.childCount):
        c = o.getChildAtIndex(i)
        if c is not None:
            count += read(c)
    return count


heard = []


def listener(event):
    heard.append(event.type)


def main():
    app = None
    end = time.monotonic() + 60
    while app is None and time.monotonic() < end:
        app = the_app()
        time.sleep(0.2)
    if app is None:
        print("reader_client: no Tessaly on the bus", file=sys.stderr)
        return 1
    objects = read(app)
    for kind in ("focus:", "object:state-changed", "object:property-change:accessible-name",
                 "object:property-change:accessible-value", "object:children-changed"):
        pyatspi.Registry.registerEventListener(listener, kind)
    Path(sys.argv[1]).write_text(f"READY {objects}\n")
    pyatspi.Registry.start()
    return 0


sys.exit(main())
