"""Reads a TIFF file written by the exporter with outside readers and compares it with the source.

Arguments: the file, the GDAL type name, the page count, then checks of the form KEY=VALUE: exiftool's value of
KEY ("Group:Tag" of `exiftool -j -a -G1`, or "n:Group:Tag" for the number-valued output of `-n`). The source
samples of page i (pixel-interleaved, as written) are in FILE.page<i>.raw. Exits non-zero on any mismatch.
"""
import json
import subprocess
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
gdal.PushErrorHandler("CPLQuietErrorHandler")  # "RowsPerStrip not defined" is expected on one-channel pages

path, type_name, pages = sys.argv[1], sys.argv[2], int(sys.argv[3])
checks = sys.argv[4:]
dtypes = {"Byte": np.uint8, "UInt16": np.uint16, "UInt32": np.uint32, "Float32": np.float32}
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


dump = subprocess.run(["tiffdump", path], capture_output=True, text=True)
check(dump.returncode == 0, "tiffdump failed: " + dump.stderr)
directories = sum(1 for line in dump.stdout.splitlines() if line.startswith("Directory "))
check(directories == pages, "tiffdump: %d directories for %d pages" % (directories, pages))

info = subprocess.run(["tiffinfo", path], capture_output=True, text=True)
check(info.returncode == 0, "tiffinfo failed: " + info.stderr)
check("Error" not in info.stderr and "error" not in info.stderr, "tiffinfo: " + info.stderr)
listed = sum(1 for line in info.stdout.splitlines() if line.startswith("=== TIFF directory"))
check(listed == pages, "tiffinfo lists %d of %d pages: %s" % (listed, pages, info.stdout[:300]))

for page in range(pages):
    name = "GTIFF_DIR:%d:%s" % (page + 1, path) if pages > 1 else path
    dataset = gdal.Open(name)
    band = dataset.GetRasterBand(1)
    check(gdal.GetDataTypeName(band.DataType) == type_name,
          "GDAL page %d type %s" % (page, gdal.GetDataTypeName(band.DataType)))
    array = dataset.ReadAsArray()
    if array.ndim == 3:
        array = array.transpose(1, 2, 0)
    with open("%s.page%d.raw" % (path, page), "rb") as raw:
        expected = raw.read()
    check(array.astype(array.dtype.newbyteorder("<")).tobytes() == expected, "GDAL page %d samples" % page)

plain = json.loads(subprocess.run(["exiftool", "-j", "-a", "-G1", path], capture_output=True, text=True,
                                  check=True).stdout)[0]
numeric = json.loads(subprocess.run(["exiftool", "-j", "-a", "-G1", "-n", path], capture_output=True, text=True,
                                    check=True).stdout)[0]
for item in checks:
    key, expected = item.split("=", 1)
    values = numeric if key.startswith("n:") else plain
    key = key[2:] if key.startswith("n:") else key
    value = values.get(key)
    if isinstance(value, float):
        # Rationals come back through binary fractions.
        check(abs(value - float(expected)) <= 1e-6 * max(1.0, abs(value)),
              "exiftool %s: %r, expected %s" % (key, value, expected))
    else:
        check(value is not None and str(value) == expected, "exiftool %s: %r, expected %r" % (key, value, expected))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
