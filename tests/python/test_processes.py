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

from conftest import INTERRUPT_SOON, OLINDA, SANITIZER_PRELOAD, python_env
from outside_tools import tool

# in_child runs work() in a child made by fork() and returns its JSON answer,
# or "hung" when none comes within `limit` seconds (the child is killed then);
# answer_and_exit and answer_of are its two sides, for forks made elsewhere.
# settle() lets threads the parent's calls started (the pool's) finish
# starting before a fork: under AddressSanitizer, whose allocator is not
# fork-safe, a fork in the middle of a thread's start can leave the child
# waiting for good on a lock of the sanitizer's.
IN_CHILD = """
import json, os, select, signal, sys, threading, time
import numpy as np, velmora

def settle():
    time.sleep(0.5)

def in_child(work, limit=20, settle_first=True):
    if settle_first:
        settle()
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        answer_and_exit(w, work)
    os.close(w)
    return answer_of(pid, r, limit)

def answer_and_exit(w, work):
    try:
        answer = work()
    except BaseException as e:
        answer = repr(e)
    os.write(w, json.dumps(answer).encode())
    os._exit(0)

def answer_of(pid, r, limit):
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


# Work a child runs on its own thread: the pool's constructs (each block of
# rays polls once) and a phase that has one thread everywhere (the sort).
ON_THE_CHILDS_THREAD = {
    # Wide, for long rays; zeros take no memory until copied.
    "viewshed rays": ("dem = np.zeros((800, 60000))",
                      "velmora.viewshed_compute(dem, 1.0, 400, 30000)"),
    "sort of segmentation edges": ("dem = np.random.default_rng(6).random((3, 3000, 3000))",
                                   "velmora.felzenszwalb_compute(dem, 1.0, 20)"),
}


@pytest.mark.parametrize("work", ON_THE_CHILDS_THREAD)
def test_ctrl_c_in_a_forked_child_stops_long_work(work):
    """In a child of a process whose pool has started, every construct runs
    on the child's own thread; a long call there answers Ctrl-C as soon as
    in its parent."""
    setup, call = ON_THE_CHILDS_THREAD[work]
    report = run(f"""
    {setup}
    velmora.slope(np.zeros((10, 10)))  # starts the parent's pool

    def long_call_interrupted():
        sent = interrupt_soon()
        try:
            {call}
            return "finished"
        except KeyboardInterrupt:
            return time.monotonic() - sent[0]

    print(json.dumps(in_child(long_call_interrupted, 60)))
    """)
    assert isinstance(report, float), report
    assert report < 2.0


# Forks at moments the user does not choose: while other threads of the
# parent compute, read, or make the process's first call.
at_any_moment = pytest.mark.skipif(
    SANITIZER_PRELOAD is not None,
    reason="the sanitizer's allocator is not fork-safe: a fork while other threads allocate "
           "can leave the child waiting on its lock")

BUSY_CALLS = """
data = np.random.default_rng(3).random((300, 300))
small = np.random.default_rng(4).random((120, 120))

def calls(a, link):
    return [digest(velmora.kmeans_compute(a, 4, 3)[0]), digest(velmora.focal_median(a, 2)),
            digest(velmora.slope(a)), digest(velmora.focal_mean(a, 3)), fetch(link)]
"""


@at_any_moment
def test_children_forked_while_the_pool_is_busy(served):
    """Threads of the parent keep the thread pool and the network busy with
    short calls while the main thread forks, again and again: every child
    computes and reads what the parent does."""
    report = run("""
    expected = calls(small, other)
    stop = False
    def churn():
        while not stop:
            calls(data, url)
    for _ in range(4):
        threading.Thread(target=churn, daemon=True).start()
    time.sleep(0.2)
    answers = [in_child(lambda: calls(small, other), 10, settle_first=False) for _ in range(40)]
    stop = True
    print(json.dumps({"expected": expected, "answers": answers}))
    """, *served, setup=READS + BUSY_CALLS, timeout=300)
    wrong = [a for a in report["answers"] if a != report["expected"]]
    assert wrong == [], f"{len(wrong)} of 40 children: {wrong[:3]}"


FIRST_CALL = """
def first_calls_then_fork(delay):
    for call in (lambda: calls(small, other), lambda: velmora.cog_info(url)):
        threading.Thread(target=call, daemon=True).start()
    time.sleep(delay)

    def child():
        answer = [calls(small, other), velmora.cog_info(url)["width"]]
        dem = np.tile(np.round(np.random.default_rng(1).random((40, 40)) * 5), (40, 40))
        sent = interrupt_soon()
        try:
            velmora.breach_fill(dem)
            answer.append("finished")
        except KeyboardInterrupt:
            answer.append(time.monotonic() - sent[0] < 2.0)
        return answer
    return in_child(child, 20, settle_first=False)
"""


@at_any_moment
def test_children_forked_while_another_thread_makes_the_first_calls(served):
    """In a fresh interpreter, threads make the process's first computation
    and first remote call, and the main thread forks a few milliseconds
    later: the child computes, reads and answers Ctrl-C like any process."""
    code = IN_CHILD + INTERRUPT_SOON + READS + BUSY_CALLS + FIRST_CALL + textwrap.dedent("""
    print(json.dumps(first_calls_then_fork(float(sys.argv[4]))))
    """)
    answers = []
    delays = [0.001 * (k % 5) for k in range(16)]
    for batch in range(0, len(delays), 4):
        tries = [subprocess.Popen([sys.executable, "-c", code, *served, str(delay)],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  env=python_env()) for delay in delays[batch:batch + 4]]
        for one in tries:
            out, err = one.communicate(timeout=120)
            assert one.returncode == 0, err
            answers.append(json.loads(out.splitlines()[-1]))
    expected = run("print(json.dumps([calls(small, other), velmora.cog_info(url)['width']]))",
                   *served, setup=READS + BUSY_CALLS)
    assert answers == [expected + [True]] * len(delays)


SIGNAL_FORK = """
def fork_from_a_handler_during(call):
    r, w = os.pipe()
    forked = []
    signal.signal(signal.SIGUSR1, lambda *_: forked.append(os.fork()))
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGUSR1))
    timer.start()
    try:
        call()
        outcome = "finished"
    except RuntimeError as e:
        outcome = str(e)
    timer.cancel()
    if forked == [0]:  # the child, back from the handler and then from the call
        answer_and_exit(w, lambda: outcome)
    os.close(w)
    return {"parent": outcome, "child": answer_of(forked[0], r, 20) if forked else "no fork"}
"""

LEFT_IN_PARENT = ("velmora: the process was forked while this call ran; "
                  "the call's work stayed in the parent process")


@at_any_moment
@pytest.mark.parametrize("call", [
    "velmora.flow_accumulation_mfd_compute(np.random.default_rng(1).random((2000, 2000)) * 100)",
    "velmora.cog_fetch_full(url)",
])
def test_a_signal_handler_forks_while_the_main_thread_waits(served, loopback, call):
    """A handler that forks while the main thread waits for a long call: the
    child returns into a wait for work that only its parent has, and raises
    at once; the parent's call ends as if nothing happened."""
    loopback.plan("forked/dem.tif", {"kind": "delay", "seconds": 2, "methods": ["GET"]})
    report = run(f"print(json.dumps(fork_from_a_handler_during(lambda: {call})))",
                 *served, setup=READS + SIGNAL_FORK)
    assert report == {"parent": "finished", "child": LEFT_IN_PARENT}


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
