#!/usr/bin/python3
# Drives the app's window for the end-to-end tests as a user would: reads its accessibility tree
# over AT-SPI and moves the real pointer (XTest, through the AT-SPI registry). One command a line on
# standard input, one answer line on standard output:
#
#   list                   every showing element of the "tavrin" application as one JSON array of
#                          {"name", "role", "x", "y", "w", "h"} in screen pixels
#   click X Y [BUTTON]     a click (button 1 unless given: 3 is the context button); "ok"
#   drag X1 Y1 X2 Y2       press at the first point, move in steps to the second, release; "ok"
#   wheel X Y N            N wheel steps at the point, up when N < 0; "ok"
#
# Needs $DISPLAY and $DBUS_SESSION_BUS_ADDRESS; the app must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON.
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def app():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(i)
        if child is not None and (child.get_name() or "").lower() == "tavrin":
            return child
    return None


def walk(node, out, depth=0):
    if node is None or depth > 60:
        return
    try:
        states = node.get_state_set()
        if depth > 0 and not states.contains(Atspi.StateType.SHOWING):
            return
        e = node.get_extents(Atspi.CoordType.SCREEN)
        out.append({"name": node.get_name() or "", "role": node.get_role_name() or "",
                    "x": e.x, "y": e.y, "w": e.width, "h": e.height})
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), out, depth + 1)
    except Exception:  # an element that went away while being read
        return


def pace():
    # The pointer's events are paced like a hand's, so the toolkit sees a drag, not a jump.
    time.sleep(0.015)


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        command, args = words[0], [int(w) for w in words[1:] if w.lstrip("-").isdigit()]
        try:
            if command == "list":
                out = []
                walk(app(), out)
                print(json.dumps(out, ensure_ascii=False))
            elif command == "click" and len(args) >= 2:
                button = args[2] if len(args) > 2 else 1
                Atspi.generate_mouse_event(args[0], args[1], "abs")
                pace()
                Atspi.generate_mouse_event(args[0], args[1], "b%dc" % button)
                print("ok")
            elif command == "drag" and len(args) == 4:
                x1, y1, x2, y2 = args
                Atspi.generate_mouse_event(x1, y1, "abs")
                pace()
                Atspi.generate_mouse_event(x1, y1, "b1p")
                steps = 20
                for i in range(1, steps + 1):
                    pace()
                    Atspi.generate_mouse_event(x1 + (x2 - x1) * i // steps, y1 + (y2 - y1) * i // steps, "abs")
                pace()
                Atspi.generate_mouse_event(x2, y2, "b1r")
                print("ok")
            elif command == "wheel" and len(args) == 3:
                Atspi.generate_mouse_event(args[0], args[1], "abs")
                for _ in range(abs(args[2])):
                    pace()
                    Atspi.generate_mouse_event(args[0], args[1], "b4c" if args[2] < 0 else "b5c")
                print("ok")
            else:
                print("error unknown command " + command)
        except Exception as e:  # noqa: BLE001
            print("error " + str(e).replace("\n", " "))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
