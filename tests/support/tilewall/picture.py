"""What a tile shows: its picture assembled from the Video packets of one frame, and the wall's
picture as a PNG.

Video packet, as the tiles read it (little-endian): header (10 bytes), pixel format (u16 at 10),
tile width (byte 12), tile height (byte 13), first tile row carried (u16 at 14), pixel count
(u16 at 16: tile width x rows carried), pixels from byte 18, row after row:
  0 Rgb16   6 bytes a pixel: R, G, B as u16
  1 Rgb8    3 bytes a pixel: R, G, B
  2 L       2 bytes a pixel: luma u16
  3 L8      1 byte a pixel: luma
  4 Yuv422  2 bytes a pixel: pairs of pixels as Y0 Cb Y1 Cr
  5 Yuv420  the rows' luma bytes, then for half the rows (from chroma row first/2) width/2 pairs
            of Cb Cr, each pair shared by a 2 x 2 block of pixels

A picture keeps one sample layout per format: the packet's own bytes for formats 0 to 3, and
Y, Cb, Cr (3 bytes) per pixel for the two YUV formats.
"""
import os
import struct
import zlib

RGB16, RGB8, L, L8, YUV422, YUV420 = range(6)
SAMPLE_BYTES = {RGB16: 6, RGB8: 3, L: 2, L8: 1, YUV422: 3, YUV420: 3}


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


class Picture:
    def __init__(self, fmt, width, height):
        self.format = fmt
        self.width = width
        self.height = height
        self.pixels = bytearray(width * height * SAMPLE_BYTES[fmt])
        self.rows_seen = set()

    def matches(self, fmt, width, height):
        return (self.format, self.width, self.height) == (fmt, width, height)

    def missing_rows(self):
        return [r for r in range(self.height) if r not in self.rows_seen]

    def put(self, x, y, sample):
        if 0 <= x < self.width and 0 <= y < self.height:
            n = SAMPLE_BYTES[self.format]
            at = (y * self.width + x) * n
            self.pixels[at:at + n] = sample

    def apply(self, data):
        """Writes one Video packet's rows into the picture; False when it is not readable."""
        if len(data) < 18:
            return False
        first, count = u16(data, 14), u16(data, 16)
        w = self.width
        if w == 0 or count % w:
            return False
        rows = count // w
        body = data[18:]
        fmt = self.format
        if fmt in (RGB16, RGB8, L, L8):
            row_bytes = w * SAMPLE_BYTES[fmt]
            for k in range(rows):
                y = first + k
                chunk = body[k * row_bytes:(k + 1) * row_bytes]
                if y >= self.height or len(chunk) < row_bytes:
                    return False
                at = y * row_bytes
                self.pixels[at:at + row_bytes] = chunk
                self.rows_seen.add(y)
            return True
        if fmt == YUV422:
            row_bytes = w * 2
            for k in range(rows):
                y = first + k
                chunk = body[k * row_bytes:(k + 1) * row_bytes]
                if y >= self.height or len(chunk) < row_bytes:
                    return False
                for x in range(0, w - 1, 2):
                    y0, cb, y1, cr = chunk[2 * x:2 * x + 4]
                    self.put(x, y, bytes((y0, cb, cr)))
                    self.put(x + 1, y, bytes((y1, cb, cr)))
                self.rows_seen.add(y)
            return True
        if fmt == YUV420:
            luma = body[:w * rows]
            chroma = body[w * rows:]
            if len(luma) < w * rows:
                return False
            at = 0
            for k in range(rows // 2):
                cy = first // 2 + k
                for cx in range(w // 2):
                    if at + 2 > len(chroma):
                        return False
                    cb, cr = chroma[at], chroma[at + 1]
                    at += 2
                    for dy in (0, 1):
                        for dx in (0, 1):
                            x, y = 2 * cx + dx, 2 * cy + dy
                            if 0 <= x < w and 0 <= y < self.height:
                                n = (y * w + x) * 3
                                self.pixels[n + 1:n + 3] = bytes((cb, cr))
            for k in range(rows):
                y = first + k
                if y >= self.height:
                    return False
                for x in range(w):
                    self.pixels[(y * w + x) * 3] = luma[k * w + x]
                self.rows_seen.add(y)
            return True
        return False

    def rgb8(self):
        """The picture as 8-bit RGB rows (bytes), for a PNG."""
        w, out = self.width, []
        n = SAMPLE_BYTES[self.format]
        for y in range(self.height):
            row = bytearray()
            for x in range(w):
                s = self.pixels[(y * w + x) * n:(y * w + x + 1) * n]
                if self.format == RGB16:
                    row += bytes((s[1], s[3], s[5]))          # high bytes
                elif self.format == RGB8:
                    row += s
                elif self.format == L:
                    row += bytes((s[1],)) * 3
                elif self.format == L8:
                    row += bytes((s[0],)) * 3
                else:
                    row += yuv_to_rgb(s[0], s[1], s[2])
            out.append(bytes(row))
        return out


def yuv_to_rgb(y, cb, cr):
    """BT.709 full range."""
    def clamp(v):
        return max(0, min(255, int(round(v))))
    return bytes((clamp(y + 1.5748 * (cr - 128)),
                  clamp(y - 0.1873 * (cb - 128) - 0.4681 * (cr - 128)),
                  clamp(y + 1.8556 * (cb - 128))))


def assemble(packets, previous=None):
    """A tile's picture after one frame: the previous picture (when it has the same format and
    size) with the rows of this frame's Video packets written over it. None without packets."""
    picture = None
    for data in packets:
        if len(data) < 18:
            continue
        fmt, width, height = u16(data, 10), data[12], data[13]
        if fmt not in SAMPLE_BYTES:
            continue
        if picture is None:
            picture = Picture(fmt, width, height)
            if previous is not None and previous.matches(fmt, width, height):
                picture.pixels[:] = previous.pixels
        if picture.matches(fmt, width, height):
            picture.apply(data)
    return picture


def write_png(path, width, height, rows):
    """An 8-bit RGB PNG from rows of width x 3 bytes."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def wall_png(path, tiles):
    """The wall's picture: each tile's picture in its grid cell (cells as large as the largest
    tile); tiles that show nothing stay black."""
    cell_w = max((t.config["width"] for t in tiles), default=1) or 1
    cell_h = max((t.config["height"] for t in tiles), default=1) or 1
    cols = max((t.grid[0] for t in tiles), default=0) + 1
    rows_n = max((t.grid[1] for t in tiles), default=0) + 1
    width, height = cols * cell_w, rows_n * cell_h
    canvas = [bytearray(width * 3) for _ in range(height)]
    for t in tiles:
        if t.picture is None:
            continue
        x0, y0 = t.grid[0] * cell_w, t.grid[1] * cell_h
        for y, row in enumerate(t.picture.rgb8()):
            if y0 + y < height:
                canvas[y0 + y][x0 * 3:x0 * 3 + len(row)] = row
    write_png(path, width, height, [bytes(r) for r in canvas])
    return width, height
