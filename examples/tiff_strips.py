"""Reads the GeoTIFFs bundled in examples/data with the standard library and
NumPy alone, so that the demo needs no GDAL.

It handles what those files use and refuses the rest with a clear error:
classic TIFF of either byte order, strips (not tiles), no compression or
Deflate without a predictor, unsigned, signed or float samples, interleaved
or band-separate. Any other GeoTIFF: read it with rasterio (see the README).
"""
import struct
import zlib
from dataclasses import dataclass

import numpy as np

WIDTH, HEIGHT, BITS, COMPRESSION = 256, 257, 258, 259
STRIP_OFFSETS, SAMPLES, ROWS_PER_STRIP, STRIP_BYTES = 273, 277, 278, 279
PLANAR, PREDICTOR, TILE_WIDTH, SAMPLE_FORMAT = 284, 317, 322, 339
PIXEL_SCALE, GDAL_NODATA = 33550, 42113

# TIFF field type -> struct code
FIELD_TYPES = {1: "B", 2: "s", 3: "H", 4: "I", 6: "b", 7: "B", 8: "h", 9: "i", 11: "f", 12: "d",
               16: "Q"}
NO_COMPRESSION, DEFLATE, OLD_DEFLATE = 1, 8, 32946
SAMPLE_KINDS = {1: "u", 2: "i", 3: "f"}


@dataclass
class StripTiff:
    bands: np.ndarray        # (bands, rows, cols), the file's own sample type
    cell_size: float         # map units per cell (the GeoTIFF pixel scale); 1.0 without one
    nodata: float | None     # the GDAL nodata value, if the file declares one


def read_strip_tiff(path):
    data = open(path, "rb").read()
    order = {b"II": "<", b"MM": ">"}.get(data[:2])
    if order is None or struct.unpack(order + "H", data[2:4])[0] != 42:
        raise ValueError(f"{path}: not a classic TIFF file (BigTIFF is not handled here)")
    (ifd,) = struct.unpack(order + "I", data[4:8])
    tags = _read_tags(data, order, ifd, path)

    if TILE_WIDTH in tags:
        raise ValueError(f"{path}: tiled TIFF; read it with rasterio")
    compression = tags.get(COMPRESSION, [NO_COMPRESSION])[0]
    if compression not in (NO_COMPRESSION, DEFLATE, OLD_DEFLATE):
        raise ValueError(f"{path}: compression {compression} is not handled here")
    if tags.get(PREDICTOR, [1])[0] != 1:
        raise ValueError(f"{path}: predictors are not handled here")
    cols, rows = tags[WIDTH][0], tags[HEIGHT][0]
    samples = tags.get(SAMPLES, [1])[0]
    bits = set(tags.get(BITS, [1]))
    kinds = set(tags.get(SAMPLE_FORMAT, [1]))
    if len(bits) != 1 or len(kinds) != 1 or min(bits) % 8 or min(kinds) not in SAMPLE_KINDS:
        raise ValueError(f"{path}: sample layout {sorted(bits)} bits, format {sorted(kinds)} "
                         "is not handled here")
    dtype = np.dtype(f"{order}{SAMPLE_KINDS[min(kinds)]}{min(bits) // 8}")
    separate = tags.get(PLANAR, [1])[0] == 2

    # Band-separate files hold one run of strips per band; a last strip may be
    # padded, so each run is cut to the cells of one image.
    planes = samples if separate else 1
    rows_per_strip = max(1, min(rows, tags.get(ROWS_PER_STRIP, [rows])[0]))
    per_strip = -(-rows // rows_per_strip)
    cells = rows * cols * (1 if separate else samples)
    strip_bytes = rows_per_strip * cols * (1 if separate else samples) * dtype.itemsize
    strips = []
    for offset, count in zip(tags[STRIP_OFFSETS], tags[STRIP_BYTES]):
        if offset + count > len(data):
            raise ValueError(f"{path}: a strip lies beyond the end of the file")
        raw = data[offset:offset + count]
        # A strip never inflates beyond the cells it holds.
        strips.append(zlib.decompressobj().decompress(raw, strip_bytes)
                      if compression != NO_COMPRESSION else raw)
    runs = []
    for plane in range(planes):
        joined = b"".join(strips[plane * per_strip:(plane + 1) * per_strip])
        run = np.frombuffer(joined, dtype=dtype)
        if run.size < cells:
            raise ValueError(f"{path}: the strips hold fewer samples than the image needs")
        runs.append(run[:cells])
    if separate:
        bands = np.stack(runs).reshape(samples, rows, cols)
    else:
        bands = runs[0].reshape(rows, cols, samples).transpose(2, 0, 1)

    scale = tags.get(PIXEL_SCALE)
    nodata = tags.get(GDAL_NODATA)
    return StripTiff(bands=np.ascontiguousarray(bands.astype(dtype.newbyteorder("="))),
                     cell_size=float(scale[0]) if scale else 1.0,
                     nodata=float(nodata.strip("\0 ")) if nodata else None)


def _read_tags(data, order, ifd, path):
    if ifd + 2 > len(data):
        raise ValueError(f"{path}: the image directory lies beyond the end of the file")
    (count,) = struct.unpack_from(order + "H", data, ifd)
    tags = {}
    for i in range(count):
        entry = ifd + 2 + 12 * i
        if entry + 12 > len(data):
            raise ValueError(f"{path}: the image directory is cut short")
        tag, kind, n = struct.unpack_from(order + "HHI", data, entry)
        code = FIELD_TYPES.get(kind)
        if code is None:
            continue
        size = struct.calcsize(code) * n
        at = entry + 8 if size <= 4 else struct.unpack_from(order + "I", data, entry + 8)[0]
        if at + size > len(data):
            raise ValueError(f"{path}: tag {tag} lies beyond the end of the file")
        if code == "s":
            tags[tag] = data[at:at + n].decode("ascii", "replace")
        else:
            tags[tag] = list(struct.unpack_from(f"{order}{n}{code}", data, at))
    return tags
