"""Asks a top-level X window to close the way a window manager's close button
does: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. Xvfb runs no
window manager, so the suite sends it itself (through libX11, no extra package)."""

import ctypes
import ctypes.util
import struct
import zlib

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_Window = ctypes.c_ulong
_Atom = ctypes.c_ulong


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", _Window), ("message_type", _Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = _Window
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = _Atom
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, _Window, ctypes.POINTER(_Window), ctypes.POINTER(_Window),
                            ctypes.POINTER(ctypes.POINTER(_Window)), ctypes.POINTER(ctypes.c_uint)]
_x11.XFetchName.argtypes = [ctypes.c_void_p, _Window, ctypes.POINTER(ctypes.c_char_p)]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, _Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
_x11.XFlush.argtypes = [ctypes.c_void_p]


class _ClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]


_x11.XGetClassHint.argtypes = [ctypes.c_void_p, _Window, ctypes.POINTER(_ClassHint)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("pad", ctypes.c_long * 32)]


_x11.XGetImage.restype = ctypes.POINTER(_Image)
_x11.XGetImage.argtypes = [ctypes.c_void_p, _Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, _Window, ctypes.POINTER(_Attributes)]
_ALL_PLANES = ctypes.c_ulong(-1).value
_Z_PIXMAP = 2

_CLIENT_MESSAGE = 33


def _top_level_windows(display):
    root, parent = _Window(), _Window()
    children = ctypes.POINTER(_Window)()
    count = ctypes.c_uint()
    if not _x11.XQueryTree(display, _x11.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                           ctypes.byref(children), ctypes.byref(count)):
        return []
    windows = [children[i] for i in range(count.value)]
    if children:
        _x11.XFree(children)
    return windows


def _name(display, window):
    text = ctypes.c_char_p()
    if not _x11.XFetchName(display, window, ctypes.byref(text)) or not text.value:
        return ""
    name = text.value.decode("utf-8", "replace")
    _x11.XFree(text)
    return name


def _windows_titled(display, title_prefix):
    return [w for w in _top_level_windows(display) if _name(display, w).startswith(title_prefix)]


def _class(display, window):
    hint = _ClassHint()
    if not _x11.XGetClassHint(display, window, ctypes.byref(hint)):
        return "", ""
    names = []
    for pointer in (hint.res_name, hint.res_class):
        names.append(ctypes.string_at(pointer).decode("utf-8", "replace") if pointer else "")
        if pointer:
            _x11.XFree(pointer)
    return tuple(names)


def windows(display_name):
    """(title, instance name, class name) of every top-level window: the
    instance and class are what desktops match to a desktop entry."""
    display = _x11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open X display {display_name}")
    try:
        return [(_name(display, w),) + _class(display, w) for w in _top_level_windows(display)]
    finally:
        _x11.XCloseDisplay(display)


def _png(width, height, rgb):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    stride = width * 3
    rows = b"".join(b"\0" + bytes(rgb[y * stride:(y + 1) * stride]) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def save_window_picture(display_name, title_prefix, path):
    """Writes what the first window titled `title_prefix` shows on the X server as a PNG."""
    display = _x11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open X display {display_name}")
    try:
        windows = _windows_titled(display, title_prefix)
        if not windows:
            raise RuntimeError(f"no window titled {title_prefix!r}")
        attributes = _Attributes()
        _x11.XGetWindowAttributes(display, windows[0], ctypes.byref(attributes))
        width, height = attributes.width, attributes.height
        image = _x11.XGetImage(display, windows[0], 0, 0, width, height, _ALL_PLANES, _Z_PIXMAP)
        if not image or image.contents.bits_per_pixel != 32:
            raise RuntimeError("the window's picture is not 32 bits a pixel")
        line = image.contents.bytes_per_line
        raw = ctypes.string_at(image.contents.data, line * height)
        _x11.XFree(image.contents.data)
        _x11.XFree(image)
        packed = b"".join(raw[y * line:y * line + width * 4] for y in range(height))
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = packed[2::4], packed[1::4], packed[0::4]  # BGRX, least byte first
        with open(path, "wb") as out:
            out.write(_png(width, height, rgb))
        return path
    finally:
        _x11.XCloseDisplay(display)


def request_close(display_name, title_prefix):
    """Sends the close request to every top-level window whose title starts with
    `title_prefix`; answers how many were asked."""
    display = _x11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open X display {display_name}")
    try:
        protocols = _x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        delete = _x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        asked = 0
        for window in _windows_titled(display, title_prefix):
            event = _Event()
            event.client.type = _CLIENT_MESSAGE
            event.client.window = window
            event.client.message_type = protocols
            event.client.format = 32
            event.client.data[0] = delete
            _x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
            asked += 1
        _x11.XFlush(display)
        return asked
    finally:
        _x11.XCloseDisplay(display)
