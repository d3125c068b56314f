#!/usr/bin/python3
# Drives the app's window for the end-to-end tests as a user would: reads its accessibility tree
# over AT-SPI and moves the real pointer with XTest on $DISPLAY. One command a line on
# standard input, one answer line on standard output:
#
#   list                   every showing element of the application (argument 1, "tavrin" unless
#                          given; "pid=N" names it by its process, for programs of one name) as one
#                          JSON array of
#                          {"name", "role", "x", "y", "w", "h", "focused"} in screen pixels
#   click X Y [BUTTON]     a click (button 1 unless given: 3 is the context button); "ok"
#   drag X1 Y1 X2 Y2       press at the first point, move in steps to the second, release; "ok"
#   wheel X Y N            N wheel steps at the point, up when N < 0; "ok"
#   close WINDOW           asks the X window (its decimal id) to close, as a window manager's close
#                          button does (WM_DELETE_WINDOW); "ok"
#
# Needs $DISPLAY and $DBUS_SESSION_BUS_ADDRESS; the app must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON.
import ctypes
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


APPLICATION = sys.argv[1].lower() if len(sys.argv) > 1 else "tavrin"


def app():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(i)
        if child is None:
            continue
        if APPLICATION.startswith("pid="):
            if str(child.get_process_id()) == APPLICATION[4:]:
                return child
        elif (child.get_name() or "").lower() == APPLICATION:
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
                    "x": e.x, "y": e.y, "w": e.width, "h": e.height,
                    "focused": states.contains(Atspi.StateType.FOCUSED)})
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), out, depth + 1)
    except Exception:  # an element that went away while being read
        return


class Pointer:
    """The X server's pointer, moved and pressed through XTest as a mouse would."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)

    def button(self, number, down):
        self.xtst.XTestFakeButtonEvent(self.display, number, 1 if down else 0, 0)
        self.x11.XFlush(self.display)


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(pointer, window):
    x11 = pointer.x11
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(pointer.display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(pointer.display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(pointer.display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(pointer.display)


def pace():
    # The pointer's events are paced like a hand's, so the toolkit sees a drag, not a jump.
    time.sleep(0.015)


def main():
    pointer = Pointer()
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
                pointer.move(args[0], args[1])
                pace()
                pointer.button(button, True)
                pace()
                pointer.button(button, False)
                print("ok")
            elif command == "drag" and len(args) == 4:
                x1, y1, x2, y2 = args
                pointer.move(x1, y1)
                pace()
                pointer.button(1, True)
                steps = 20
                for i in range(1, steps + 1):
                    pace()
                    pointer.move(x1 + (x2 - x1) * i // steps, y1 + (y2 - y1) * i // steps)
                pace()
                pointer.button(1, False)
                print("ok")
            elif command == "wheel" and len(args) == 3:
                pointer.move(args[0], args[1])
                for _ in range(abs(args[2])):
                    pace()
                    wheel = 4 if args[2] < 0 else 5
                    pointer.button(wheel, True)
                    pointer.button(wheel, False)
                print("ok")
            elif command == "close" and len(args) == 1:
                close_window(pointer, args[0])
                print("ok")
            else:
                print("error unknown command " + command)
        except Exception as e:  # noqa: BLE001
            print("error " + str(e).replace("\n", " "))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
