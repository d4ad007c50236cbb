"""The tile's own fingerprint of what it shows, for the proof-of-play checks: a 64-bit average
hash over an 8 x 8 grid of blocks of the tile's luma.

A square tile of side N (40, 48, 64, 72 or 128) is cut into 8 x 8 blocks of N/8 pixels. Each
pixel's luma L is, by the picture's layout:
  Rgb8    (13933 R + 46871 G + 4732 B + 32768) >> 16
  Rgb16   the same sum over the 16-bit channels, kept to 32 bits and read as a signed number,
          then shifted right by 16 rounding down (so bright colours come out negative)
  Yuv422  the Y sample
S[k] is the sum of L over block k (blocks row by row from the top left), as an unsigned 64-bit
number (negative values wrap); the mean M is the sum of the 64 S[k] (wrapping) shifted right by
6. Bit 63 - k is set when S[k] > M. Other layouts and tile sizes have no hash.
"""
from . import picture as pictures

SIDES = (40, 48, 64, 72, 128)
MASK64 = (1 << 64) - 1


def _luma_rgb8(s):
    return (13933 * s[0] + 46871 * s[1] + 4732 * s[2] + 32768) >> 16


def _luma_rgb16(s):
    r = s[0] | s[1] << 8
    g = s[2] | s[3] << 8
    b = s[4] | s[5] << 8
    total = (13933 * r + 46871 * g + 4732 * b + 32768) & 0xFFFFFFFF
    if total & 0x80000000:
        total -= 1 << 32
    return total >> 16     # Python's shift rounds down, as an arithmetic shift does


def _luma_yuv(s):
    return s[0]


LUMA = {pictures.RGB8: _luma_rgb8, pictures.RGB16: _luma_rgb16, pictures.YUV422: _luma_yuv}


def tile_hash(picture):
    """The hash of what the picture shows, or None when the tile has none."""
    if picture is None or picture.format not in LUMA:
        return None
    n = picture.width
    if n != picture.height or n not in SIDES:
        return None
    luma = LUMA[picture.format]
    size = pictures.SAMPLE_BYTES[picture.format]
    block = n // 8
    sums = [0] * 64
    px = picture.pixels
    for y in range(n):
        row = (y // block) * 8
        for x in range(n):
            at = (y * n + x) * size
            sums[row + x // block] += luma(px[at:at + size])
    sums = [s & MASK64 for s in sums]
    mean = (sum(sums) & MASK64) >> 6
    h = 0
    for k, s in enumerate(sums):
        if s > mean:
            h |= 1 << (63 - k)
    return h


def wall_hashes(tiles):
    """{tile name: 16 hexadecimal digits, or None} for every tile."""
    out = {}
    for t in tiles:
        h = tile_hash(t.picture)
        out[t.name] = None if h is None else "%016x" % h
    return out
