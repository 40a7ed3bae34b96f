"""A small writer of classic little-endian tiled TIFFs, for files no real tool
writes: broken headers, absurd sizes, odd codecs. Tile bodies are given as
bytes, exactly as they go into the file."""
import struct
import zlib

SHORT, LONG, ASCII, DOUBLE = 3, 4, 2, 12
SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 11: 4, 12: 8, 16: 8}
FORMATS = {3: "H", 4: "I", 12: "d"}


def tiled_tiff(width, height, tile_w, tile_h, tiles, *, bps=8, sf=1, spp=1, compression=1,
               predictor=None, extra=(), counts=None, next_ifd=0, tile_offsets=None):
    """Bytes of a one-image TIFF. `extra` adds (tag, type, values) entries;
    `counts` and `tile_offsets` override the tile lists (for corrupt files);
    `next_ifd` is the next-IFD offset written after the directory."""
    body = bytearray(b"II*\0\0\0\0\0")
    offsets = []
    for tile in tiles:
        offsets.append(len(body))
        body += tile
    if tile_offsets is not None:
        offsets = tile_offsets
    entries = [(256, LONG, [width]), (257, LONG, [height]), (258, SHORT, [bps] * spp),
               (259, SHORT, [compression]), (277, SHORT, [spp]), (322, LONG, [tile_w]),
               (323, LONG, [tile_h]), (324, LONG, offsets),
               (325, LONG, counts if counts is not None else [len(t) for t in tiles]),
               (339, SHORT, [sf] * spp)]
    if predictor is not None:
        entries.append((317, SHORT, [predictor]))
    entries += list(extra)
    entries.sort(key=lambda e: e[0])
    return write_ifd(body, entries, next_ifd)


def write_ifd(body, entries, next_ifd=0):
    """Appends a directory of `entries` (values out of line after it) and points
    the header at it."""
    body = bytearray(body)
    if len(body) % 2:
        body += b"\0"
    ifd_at = len(body)
    struct.pack_into("<I", body, 4, ifd_at)
    data_at = ifd_at + 2 + 12 * len(entries) + 4
    directory = struct.pack("<H", len(entries))
    data = bytearray()
    for tag, typ, values in entries:
        if isinstance(values, (bytes, bytearray)):
            raw, count = bytes(values), len(values)
        elif typ == ASCII:
            raw = values.encode() + b"\0"
            count = len(raw)
        else:
            raw = struct.pack("<" + FORMATS[typ] * len(values), *values)
            count = len(values)
        if len(raw) <= 4:
            directory += struct.pack("<HHI", tag, typ, count) + raw.ljust(4, b"\0")
        else:
            directory += struct.pack("<HHII", tag, typ, count, data_at + len(data))
            data += raw
            if len(data) % 2:
                data += b"\0"
    directory += struct.pack("<I", next_ifd)
    return bytes(body + directory + data)


def zlib_tile(raw):
    return zlib.compress(raw)


def raw_deflate_tile(raw):
    c = zlib.compressobj(wbits=-15)
    return c.compress(raw) + c.flush()
