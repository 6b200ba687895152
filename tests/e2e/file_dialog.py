"""The system's file dialog, driven from outside the page: key presses through the X server's XTEST
extension go to whichever window has the input focus, as a user's typing would."""

import ctypes
import subprocess
import time

TITLES = ("Choose a file", "Choose files")


class Keyboard:
    """Key presses through XTEST."""

    NAMES = {"/": "slash", "-": "minus", ".": "period", "_": "underscore", "\n": "Return"}

    def __init__(self):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.xt = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xt.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no X display")

    def code(self, name):
        return self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(name.encode()))

    def press(self, name, shift=False, control=False):
        held = [self.code(m) for m, on in (("Shift_L", shift), ("Control_L", control)) if on]
        for m in held:
            self.xt.XTestFakeKeyEvent(self.display, m, 1, 0)
        c = self.code(name)
        self.xt.XTestFakeKeyEvent(self.display, c, 1, 0)
        self.xt.XTestFakeKeyEvent(self.display, c, 0, 0)
        for m in reversed(held):
            self.xt.XTestFakeKeyEvent(self.display, m, 0, 0)
        self.x.XFlush(self.display)
        time.sleep(0.02)

    def type(self, text):
        for ch in text:
            shift = ch.isupper() or ch == "_"
            self.press(self.NAMES.get(ch, ch.lower() if ch.isalpha() else ch), shift)

    def close(self):
        self.x.XCloseDisplay(self.display)


def dialog_open():
    """Whether the program's file dialog is mapped on the display."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return any('"%s"' % title in tree for title in TITLES)


def wait_until(predicate, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def choose_file(path, timeout=30.0):
    """Picks `path` in the file dialog that is opening: once the dialog is on the display, opens its location
    field (Ctrl+L, which also selects what the field holds), types the path over it and presses Return. A
    loaded machine can lose the first keys to a dialog still taking the keyboard: then it tries again."""
    if not wait_until(dialog_open, timeout):
        raise AssertionError("the file dialog did not open")
    time.sleep(0.5)
    keys = Keyboard()
    try:
        for _ in range(3):
            keys.press("l", control=True)
            time.sleep(0.4)
            keys.type(path)
            time.sleep(0.5)
            keys.press("Return")
            if wait_until(lambda: not dialog_open(), 5.0):
                return
    finally:
        keys.close()
    raise AssertionError("the file dialog did not take " + path)
