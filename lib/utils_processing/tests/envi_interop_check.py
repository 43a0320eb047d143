"""Reads an ENVI pair written by the exporter with GDAL and Spectral Python and compares it with the source.

Arguments: data file, GDAL type name, columns, rows, step, offset, band names (comma separated), reflectance (0/1).
The source element i (pixel-interleaved) holds i * step + offset. Exits non-zero with a message on any mismatch.
"""
import sys
import warnings

import numpy as np
from osgeo import gdal
import spectral

warnings.simplefilter("ignore")  # Spectral warns that "Wavelength" is read in lower case.
gdal.UseExceptions()

path, type_name, columns, rows, step, offset, names, reflectance = sys.argv[1:]
columns, rows, step, offset = int(columns), int(rows), float(step), float(offset)
names = names.split(",")
bands = len(names)
dtypes = {"Byte": np.uint8, "UInt16": np.uint16, "UInt32": np.uint32, "Float32": np.float32}
expected = (np.arange(rows * columns * bands) * step + offset).astype(dtypes[type_name]).reshape(rows, columns, bands)


def check(condition, text):
    if not condition:
        print("mismatch:", text)
        sys.exit(1)


dataset = gdal.Open(path)
check(dataset.GetDriver().ShortName == "ENVI", "driver " + dataset.GetDriver().ShortName)
check((dataset.RasterXSize, dataset.RasterYSize, dataset.RasterCount) == (columns, rows, bands), "GDAL shape")
for index, name in enumerate(names):
    band = dataset.GetRasterBand(index + 1)
    check(gdal.GetDataTypeName(band.DataType) == type_name, "GDAL type " + gdal.GetDataTypeName(band.DataType))
    check(band.GetDescription().startswith(name), "GDAL band name " + band.GetDescription())
    check(band.GetMetadata().get("wavelength") == name[:-2], "GDAL wavelength of " + name)
check(np.array_equal(dataset.ReadAsArray().reshape(bands, rows, columns), expected.transpose(2, 0, 1)), "GDAL pixels")

image = spectral.open_image(path + ".hdr")
check(image.shape == (rows, columns, bands), "Spectral shape %s" % (image.shape,))
check(image.dtype == np.dtype(dtypes[type_name]).newbyteorder("<"), "Spectral dtype %s" % image.dtype)
check(image.bands.centers == [float(name[:-2]) for name in names], "Spectral centers %s" % image.bands.centers)
check(image.metadata.get("bbl") == [1] * bands, "Spectral bbl %s" % image.metadata.get("bbl"))
check(image.metadata.get("band names") == names, "Spectral band names %s" % image.metadata.get("band names"))
values = np.asarray(image.load())
scale = 10000.0 if reflectance == "1" else 1.0
check(np.allclose(values, expected.astype(np.float64) / scale, rtol=1e-6), "Spectral values")
print("ok")
