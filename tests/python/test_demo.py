"""examples/demo.py, the program `make demo` runs, still runs to the end and
writes every figure it promises."""
import subprocess
import sys

import pytest

from conftest import REPO, python_env

EXAMPLES = REPO / "examples"


def test_demo_writes_every_figure(tmp_path):
    pytest.importorskip("matplotlib")
    sys.path.insert(0, str(EXAMPLES))
    try:
        from demo_figures import FIGURES
    finally:
        sys.path.remove(str(EXAMPLES))
    # A small synthetic grid keeps the run short; the sample data are the real ones.
    run = subprocess.run([sys.executable, str(EXAMPLES / "demo.py"), "--out", str(tmp_path),
                          "--synthetic", "64"],
                         cwd=tmp_path, capture_output=True, text=True, env=python_env())
    assert run.returncode == 0, run.stderr
    for name, _ in FIGURES:
        png = tmp_path / name
        assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n", name
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(name for name, _ in FIGURES)
