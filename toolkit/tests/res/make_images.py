#!/usr/bin/env python3
"""Writes the test skins' images: flat colour slices, so tests can check pixels exactly."""
import struct, zlib, os

def png(path, w, h, pixel):
    rows = b''.join(b'\x00' + b''.join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
    data += chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
    open(path, 'wb').write(data)

here = os.path.dirname(os.path.abspath(__file__))
img = lambda n: os.path.join(here, 'IMG.MAIN', n + '.png')
# Distinct colours per slice: slice i of a skin is COLORS[i].
COLORS = [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (128, 128, 128, 255),
          (255, 255, 0, 255), (0, 255, 255, 255), (255, 0, 255, 255), (64, 64, 64, 255)]
def slices(n, w, h):
    return lambda x, y: COLORS[x // w]
png(img('ID_PNG_BTN4'), 4 * 20, 10, slices(4, 20, 10))
png(img('ID_PNG_CHECK8'), 8 * 16, 16, slices(8, 16, 16))
png(img('ID_PNG_ANIM4'), 4 * 10, 10, slices(4, 10, 10))
png(img('ID_PNG_ONE'), 10, 10, lambda x, y: (200, 200, 200, 255))
png(img('ID_PNG_PRO_BG'), 10, 10, lambda x, y: (255, 255, 255, 255))
png(img('ID_PNG_PRO_FT'), 10, 10, lambda x, y: (0, 128, 0, 255))
# A frame: 3-pixel black border around white; the border must keep its width when stretched.
png(img('ID_PNG_FRAME'), 12, 12, lambda x, y: (0, 0, 0, 255) if min(x, y, 11 - x, 11 - y) < 3 else (255, 255, 255, 255))
# Scroll bar: 4 state columns x 2 rows (thumb, rail).
png(img('ID_PNG_SCROLLBAR'), 4 * 8, 2 * 16, lambda x, y: (50, 50, 50, 255) if y < 16 else (220, 220, 220, 255))
png(os.path.join(here, 'ICON', 'LOGO.png'), 32, 32, lambda x, y: (47, 92, 246, 255))
