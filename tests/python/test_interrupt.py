"""Ctrl-C during long calls: each case runs in a subprocess that sends itself
SIGINT a second into a call that would take far longer. KeyboardInterrupt must
arrive within two seconds, the inputs stay as they were, the work stops (the
process is idle afterwards), and the next call gives the bytes of an
uninterrupted run in another process."""
import json
import pathlib
import socket
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import velmora
from conftest import INTERRUPT_SOON, python_env

HERE = pathlib.Path(__file__).resolve().parent

# Defines `slow()` (the call to interrupt) and `inputs` (its arrays); `after`
# is the follow-up call on a small input, compared with this process's result.
TILED = "np.round(np.random.default_rng(1).random((40, 40)) * 5)"
SMALL_DEM = "np.tile(np.round(np.random.default_rng(1).random((40, 40)) * 5), (3, 3))"
POINTS = """
rng = np.random.default_rng(2)
xy = np.ascontiguousarray(rng.random((400, 2)) * 100)
z = rng.random((400, 1))
"""
CHANNEL = """
n = 1_000_000
c = np.arange(n)
stream, fdir = np.ones((1, n), np.uint8), np.ones((1, n), np.uint8)
fdir[0, -1] = 0
acc = np.ascontiguousarray((1000.0 + c)[None, :])
dem = np.ascontiguousarray((10.0 + c[::-1] + np.random.default_rng(5).random(n))[None, :])
basins = np.full((1, n), 1.0)
"""
ONE_ZONE = """
values = np.random.default_rng(6).random((6000, 6000))
zones = np.ones((6000, 6000))
"""
CASES = {
    # Many closed pits at one height: a least-cost search from every pit.
    "breach on tiled terrain": (f"dem = np.tile({TILED}, (40, 40))",
                                "velmora.breach_fill(dem)", "dem"),
    "smoothing with huge iterations": ("dem = np.random.default_rng(3).random((500, 500)) * 100",
                                       "velmora.feature_preserving_smoothing_compute(dem, "
                                       "iterations=1000000)", "dem"),
    "natural neighbour on a large grid": (POINTS, "velmora.natural_neighbor_interpolation("
                                          "xy, z, grid_rows=5000, grid_cols=5000, cellsize=0.02)",
                                          "xy, z"),
    "kriging on a large grid": (POINTS, "velmora.ordinary_kriging_interpolation("
                                "xy, z, grid_rows=4000, grid_cols=4000, cellsize=0.025, "
                                "max_points=64)", "xy, z"),
    "MFD accumulation on a large DEM": ("dem = np.add.outer(np.arange(5000.0), np.arange(5000.0))"
                                        " + np.random.default_rng(4).random((5000, 5000))",
                                        "velmora.flow_accumulation_mfd_compute(dem)", "dem"),
    # One sweep on the calling thread; zeros take no memory until copied.
    "XDraw viewshed on a large DEM": ("dem = np.zeros((10000, 10000))",
                                      "velmora.viewshed_xdraw_compute(dem, 1.0, 5000, 5000)", ""),
    # One zone over the whole grid: its values are sorted in one piece.
    "zonal median of one large zone": (ONE_ZONE, "velmora.zonal_statistics_compute(values, zones, "
                                       "statistic='median')", "values, zones"),
    "zonal majority of one large zone": (ONE_ZONE, "velmora.zonal_statistics_compute(values, "
                                         "zones, statistic='majority')", "values, zones"),
    # One basin whose channel has a million cells: the bootstrap's grid searches.
    "concavity of one long channel": (CHANNEL, "velmora.concavity_compute(stream, fdir, acc, dem, "
                                      "basins, 30.0)", "stream, fdir, acc, dem, basins"),
}
AFTER = f"velmora.breach_fill({SMALL_DEM})"

CHILD = """
import os, signal, sys, threading, time
import numpy as np, velmora
{setup}
inputs = [{inputs}]
before = [a.copy() for a in inputs]
sent = interrupt_soon()
report = {{}}
try:
    {slow}
    report["outcome"] = "finished"
except KeyboardInterrupt:
    report["outcome"] = "interrupted"
    report["latency"] = time.monotonic() - sent[0]
report["unchanged"] = all(np.array_equal(a, b, equal_nan=True) for a, b in zip(inputs, before))
# Nothing of the interrupted call may still compute.
cpu, wall = time.process_time(), time.monotonic()
time.sleep(0.5)
report["busy"] = (time.process_time() - cpu) / (time.monotonic() - wall)
report["after"] = ({after}).tobytes().hex()
print(json.dumps(report))
"""


def run_child(setup, slow, inputs, after=AFTER, timeout=120):
    code = "import json\n" + INTERRUPT_SOON + CHILD.format(setup=textwrap.dedent(setup), slow=slow,
                                           inputs=inputs, after=after)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=timeout, cwd=HERE, env=python_env())
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout.splitlines()[-1])


def check(report):
    assert report["outcome"] == "interrupted"
    assert report["latency"] < 2.0
    assert report["unchanged"]
    assert report["busy"] < 0.3  # one core busy would be 1.0
    assert report["after"] == eval(AFTER, {"velmora": velmora, "np": np}).tobytes().hex()


@pytest.mark.parametrize("case", CASES)
def test_long_computations_answer_ctrl_c(case):
    check(run_child(*CASES[case]))


@pytest.fixture
def silent_server():
    """A loopback address that accepts connections and never answers."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        s.listen(64)
        yield f"http://127.0.0.1:{s.getsockname()[1]}"


def test_cog_info_on_a_silent_server_answers_ctrl_c(silent_server):
    setup = f"""
    os.environ["no_proxy"] = "127.0.0.1"
    url = {silent_server + "/never.tif"!r}
    """
    check(run_child(setup, "velmora.cog_info(url)", ""))


def test_composite_whose_tile_server_stalls_answers_ctrl_c(loopback, silent_server):
    from composite_catalogue import BBOX, Catalogue, Item
    folder = loopback.root / "stalled_tiles"
    folder.mkdir(exist_ok=True)
    items = [Item(f"S2A_06{day}", f"2023-06-{day}T10:00:00Z",
                  {"B04": f"{day}_B04.tif", "SCL": f"{day}_SCL.tif"}, 32633)
             for day in ("08", "10", "12")]
    (folder / "search").write_text(json.dumps(Catalogue(folder, items).page(silent_server)))
    setup = f"""
    os.environ["no_proxy"] = "127.0.0.1"
    catalogue = {loopback.url("stalled_tiles")!r}
    """
    slow = (f"velmora.composite(catalogue, 'sentinel-2-l2a', {tuple(BBOX)!r}, ['B04'], "
            "'2023-06-01/2023-06-30')")
    check(run_child(setup, slow, ""))


FEATURE = json.dumps({"type": "Feature", "id": "item", "properties": {"datetime": None},
                      "assets": {"B04": {"href": "https://blob.example/c/B04.tif"}}})
PAGE_START = '{"type": "FeatureCollection", "features": ['
# Answers of about 60 MiB that make a search fail: broken pages whose fault
# comes after tens of megabytes, or ends a token that long, and an error body
# quoting the start of the catalogue's token, then blanks. Each is (status,
# body, what the message shows). Built when a test runs.
FAILING_ANSWERS = {
    "items, then a string that never ends": lambda: (
        200, PAGE_START + ",".join([FEATURE] * ((40 << 20) // len(FEATURE))) + '], "x": "' +
        "A" * (20 << 20), "parsing STAC response: parse error at byte "),
    "a string of escapes whose last is broken": lambda: (
        200, PAGE_START + '], "x": "' + "\\n" * (30 << 20) + '\\q"}', "parsing STAC response: parse error at byte "),
    "a number beyond the range of a double": lambda: (
        200, PAGE_START + '], "x": 1' + "0" * (60 << 20) + "}", "parsing STAC response: parse error at byte "),
    "a fault right after a long string": lambda: (
        200, PAGE_START + '], "x": "' + "A" * (60 << 20) + '" x}', "parsing STAC response: parse error at byte "),
    # Only the start of the body goes into the message: the start of the
    # token counts as cut where that ends.
    "an error body holding a cut token's start, then blanks": lambda: (
        403, "bad token R00T.T0" + " " * (60 << 20) + "x", "HTTP 403 Forbidden: bad token <redacted>"),
}


# Searches that fail on one answer, repeated, with Ctrl-C sent at five points
# spread over one search; prints how late each was answered.
SEARCH_CHILD = """
import json, os, signal, threading, time
import velmora
os.environ["no_proxy"] = "127.0.0.1"
def search():
    try:
        velmora.stac_search({catalogue!r})
    except ValueError as e:
        message = str(e)
        assert {shown!r} in message and "R00T" not in message and len(message) < 600, message[:600]
start = time.monotonic()
search()
period = time.monotonic() - start
latencies = []
for point in range(1, 6):
    sent = []
    def interrupt():
        time.sleep(period * point / 6)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=interrupt).start()
    try:
        while True:
            search()
    except KeyboardInterrupt:
        latencies.append(time.monotonic() - sent[0])
print(json.dumps(latencies))
"""


@pytest.mark.parametrize("case", FAILING_ANSWERS)
def test_a_search_failing_on_a_long_answer_answers_ctrl_c(loopback, case):
    """Wherever Ctrl-C lands in a search that fails on a long answer (the
    transfer, the reading of the answer, the failure), it is answered as
    promptly as the other calls here: within two seconds, which leaves room
    for sanitizer builds on two cores."""
    status, body, shown = FAILING_ANSWERS[case]()
    loopback.reset()
    # The search path goes after the root's query: "/stac" is asked for.
    loopback.plan("stac", {"kind": "respond", "status": status, "body": body, "count": 1000})
    child = SEARCH_CHILD.format(catalogue=loopback.url("stac", "token=R00T.T0KEN"), shown=shown)
    out = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=300,
                         cwd=HERE, env=python_env())
    assert out.returncode == 0, out.stderr
    latencies = json.loads(out.stdout.splitlines()[-1])
    assert len(latencies) == 5 and max(latencies) < 2.0, latencies


def test_a_signal_handler_may_call_velmora_while_a_call_waits():
    """The handler runs on the main thread in the middle of the long call; its
    own call computes at once, and the exception it raises stops the long one."""
    setup = f"""
    nested = []
    def handler(signum, frame):
        nested.append({AFTER})
        raise KeyboardInterrupt
    signal.signal(signal.SIGINT, handler)
    dem = np.tile({TILED}, (40, 40))
    """
    check(run_child(setup, "velmora.breach_fill(dem)", "dem", after="nested[0]"))


def test_calls_from_other_threads_are_not_interrupted():
    """The main thread takes Ctrl-C; a call running on a second thread carries
    on and gives the uninterrupted result."""
    setup = f"""
    dem = np.tile({TILED}, (12, 12))
    result = []
    worker = threading.Thread(target=lambda: result.append(velmora.breach_fill(dem)))
    worker.start()
    """
    report = run_child(setup, "time.sleep(60)", "dem", after="(worker.join(), result[0])[1]",
                       timeout=300)
    assert report["outcome"] == "interrupted"
    dem = np.tile(eval(TILED, {"np": np}), (12, 12))
    assert report["after"] == velmora.breach_fill(dem).tobytes().hex()
