"""Processes and threads as users make them: calls in a child made by fork()
(remote reads, computations, Ctrl-C) and daemon threads still inside a call
when the interpreter exits. Each case runs in a fresh interpreter; a forked
child answers through a pipe within a time limit, so that a hang fails its
test instead of stopping the suite."""
import hashlib
import json
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from conftest import INTERRUPT_SOON, OLINDA, python_env
from outside_tools import tool

# in_child runs work() in a child made by fork() and returns its JSON answer,
# or "hung" when none comes within `limit` seconds (the child is killed then).
# settle() lets threads the parent's calls started (the pool's) finish
# starting before a fork: under AddressSanitizer, whose allocator is not
# fork-safe, a fork in the middle of a thread's start can leave the child
# waiting for good on a lock of the sanitizer's.
IN_CHILD = """
import json, os, select, signal, sys, threading, time
import numpy as np, velmora

def settle():
    time.sleep(0.5)

def in_child(work, limit=20):
    settle()
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            answer = work()
        except BaseException as e:
            answer = repr(e)
        os.write(w, json.dumps(answer).encode())
        os._exit(0)
    os.close(w)
    data, deadline = b"", time.monotonic() + limit
    while select.select([r], [], [], max(0.0, deadline - time.monotonic()))[0]:
        chunk = os.read(r, 65536)
        if not chunk:
            break
        data += chunk
    else:
        os.kill(pid, signal.SIGKILL)
    os.close(r)
    os.waitpid(pid, 0)
    return json.loads(data) if data else "hung"
"""


def run(code, *args, setup="", timeout=120):
    """The last stdout line of `code` (run after IN_CHILD and `setup`) as JSON."""
    script = IN_CHILD + INTERRUPT_SOON + textwrap.dedent(setup) + textwrap.dedent(code)
    out = subprocess.run([sys.executable, "-c", script, *map(str, args)],
                         capture_output=True, text=True, timeout=timeout, env=python_env())
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout.splitlines()[-1])


def digest(array):
    return hashlib.sha256(np.ascontiguousarray(array).tobytes()).hexdigest()


@pytest.fixture(scope="module")
def served(loopback):
    """(COG link, a second COG link, STAC root) on the loopback server: the
    sample DEM as a COG, twice, and a catalogue of one item."""
    folder = loopback.root / "forked"
    folder.mkdir(exist_ok=True)
    for name in ("dem.tif", "other.tif"):
        subprocess.run([tool("gdal_translate"), "-q", "-of", "COG", str(OLINDA), str(folder / name)],
                       check=True)
    item = {"type": "Feature", "id": "forked-item", "properties": {"datetime": None},
            "assets": {"dem": {"href": loopback.url("forked/dem.tif")}}}
    (folder / "search").write_text(json.dumps({"type": "FeatureCollection", "features": [item]}))
    return loopback.url("forked/dem.tif"), loopback.url("forked/other.tif"), loopback.url("forked")


READS = """
import hashlib
url, other, root = sys.argv[1:4]
dem = np.random.default_rng(5).random((300, 300)) * 100

def digest(array):
    return hashlib.sha256(np.ascontiguousarray(array).tobytes()).hexdigest()

def fetch(link):
    return digest(velmora.cog_fetch_full(link)[0])

def reads():
    window, _ = velmora.cog_fetch(url, (290000, 9112000, 295000, 9118000))
    return {"window": digest(window), "full": fetch(other), "info": velmora.cog_info(other)["width"],
            "items": [i["id"] for i in velmora.stac_search(root)],
            "slope": digest(velmora.slope(dem))}
"""


def test_remote_calls_and_computations_in_a_forked_child(served):
    """After the parent's remote calls (which start its runtime), a forked
    child reads as the parent does: the same windows, header, search and
    computed bytes, once and then again on the same links."""
    report = run("""
    parent = reads()
    print(json.dumps({"parent": parent, "child": in_child(lambda: [reads(), reads()])}))
    """, *served, setup=READS)
    with_rasterio = pytest.importorskip("rasterio")
    with with_rasterio.open(OLINDA) as src:
        expected_full = digest(src.read(1).astype(np.float64))
    assert report["parent"]["full"] == expected_full
    assert report["parent"]["items"] == ["forked-item"]
    assert report["child"] == [report["parent"]] * 2


def test_a_fork_pool_reads_remote_data(served):
    """multiprocessing with the 'fork' start method, as users spread reads over
    processes: every worker reads on a runtime of its own."""
    report = run("""
    import multiprocessing
    parent = fetch(url)
    settle()
    with multiprocessing.get_context("fork").Pool(3) as pool:
        try:
            pooled = pool.map_async(fetch, [url, other] * 3).get(timeout=30)
        except multiprocessing.TimeoutError:
            pooled = "hung"
    print(json.dumps({"parent": parent, "pooled": pooled}))
    """, *served, setup=READS)
    assert report["pooled"] == [report["parent"]] * 6


def test_ctrl_c_in_a_child_forked_from_another_thread():
    """The thread that forks is the child's main thread: a long call there
    answers Ctrl-C as it would on the main thread of any process."""
    report = run("""
    dem = np.tile(np.round(np.random.default_rng(1).random((40, 40)) * 5), (40, 40))
    velmora.slope(dem[:10, :10].copy())  # the parent's call thread exists before the fork

    def long_call_interrupted():
        sent = interrupt_soon()
        try:
            velmora.breach_fill(dem)
            return "finished"
        except KeyboardInterrupt:
            return time.monotonic() - sent[0]

    answers = []
    forker = threading.Thread(target=lambda: answers.append(in_child(long_call_interrupted, 60)))
    forker.start()
    forker.join()
    print(json.dumps(answers[0]))
    """)
    assert isinstance(report, float), report
    assert report < 2.0


def test_daemon_threads_inside_calls_at_exit(served):
    """Daemon threads still computing and reading when the main thread ends:
    the process exits with its own status, ten runs out of ten."""
    code = textwrap.dedent("""
    import sys, threading, time
    import numpy as np, velmora
    dem = np.random.default_rng(1).random((300, 300))
    def compute():
        while True:
            velmora.slope(dem)
    def fetch():
        while True:
            velmora.cog_fetch_full(sys.argv[1])
    for target in (compute,) * 4 + (fetch,) * 2:
        threading.Thread(target=target, daemon=True).start()
    time.sleep(0.2)
    sys.exit(3)
    """)
    runs = [subprocess.Popen([sys.executable, "-c", code, served[0]], stderr=subprocess.PIPE,
                             text=True, env=python_env()) for _ in range(10)]
    ends = [(run.wait(timeout=60), run.stderr.read()) for run in runs]
    assert ends == [(3, "")] * 10
