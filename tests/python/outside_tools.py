"""The command-line tools that tests run, and the guard every use goes through."""
import shutil

import pytest

# Command-line tools that tests run, and the Debian package of each. `make test`
# installs GDAL's and openssl; GRASS and SAGA come only with the benchmarks
# (scripts/install-deps.sh --bench), so their tests must skip where they are
# missing, as on a machine that `make test` alone set up.
TOOLS = {"gdal_translate": "gdal-bin", "gdaldem": "gdal-bin", "gdal_grid": "gdal-bin",
         "gdal_viewshed": "gdal-bin", "gdal_pansharpen.py": "python3-gdal", "openssl": "openssl",
         "grass": "grass-core", "saga_cmd": "saga"}
BENCHMARK_PEERS = ("grass", "saga_cmd")


def tool(name):
    """The path of the command `name`. Where it is not installed the calling
    test (or fixture) is skipped, saying so: call it next to the tool's use,
    so that no test runs a tool without the guard."""
    path = shutil.which(name)
    if path is None:
        pytest.skip(f"{name} is not installed (Debian package {TOOLS[name]})")
    return path
