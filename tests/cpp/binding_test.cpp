// The call frame: argument matching and conversion, result conversion, and how
// each kind of failure reaches Python. Driven through probe functions that
// exist only in this test.

#include <tbb/parallel_for.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

#include "binding/bridge.hpp"
#include "binding/callable.hpp"
#include "binding/function.hpp"
#include "binding/gil.hpp"
#include "binding/registry.hpp"
#include "embedded_python.hpp"

namespace velmora::python {
namespace {

// Echoes every argument back as a tuple, so the tests can see how each parameter kind was matched
// and converted. The defaults the tests expect (limit 7, name "x" and so on) appear only in this
// function's signature text in kProbes.
std::tuple<std::size_t, std::uint32_t, bool, std::string, double, std::optional<double>> probe_kinds(
    std::size_t count, std::uint32_t limit, bool flag, const std::string& name, double scale,
    std::optional<double> maybe) {
  return {count, limit, flag, name, scale, maybe};
}

// Each value of how raises a different kind of failure; any other string returns None.
PyRef probe_fail(const std::string& how) {
  if (how == "error") throw Error::misaligned("reason r");
  if (how == "fixed") throw ValueErrorText{"Radius must be > 0"};
  if (how == "logic") throw std::logic_error("index bug");
  if (how == "memory") throw std::bad_alloc();
  // Requests 2^30 x 2^27 cells of 8 bytes, which is 2^60 bytes. The result is discarded, because
  // only the allocation failure matters.
  if (how == "grid memory") (void)Grid<double>::uninitialized(std::size_t(1) << 30, std::size_t(1) << 27);
  // The exception is thrown on a pool thread while the interpreter lock is released, so it must
  // cross back to the calling thread before reaching Python.
  if (how == "worker") {
    without_gil([] {
      tbb::parallel_for(0, 64, [](int i) {
        if (i == 37) throw std::runtime_error("worker fault on row 37");
      });
    });
  }
  return PyRef::borrow(Py_None);
}

// Adds each argument's first extent, so a successful call shows that all four conversions worked.
// For shapes (2,3), (1,1), (4,1,1) and (5,) the result is 2 + 1 + 4 + 5 = 12.
double probe_array(const ArrayF64& a, const ArrayU8& b, const StackF64& c, const SeriesF64& d) {
  return double(a.dim(0) + b.dim(0) + c.dim(0) + d.dim(0));
}

// Splits a 3-D stack into one raster per band and returns them as numpy arrays. Each band must
// carry exactly the transform built from the cell size alone.
PyRef probe_stack(const StackF64& stack, double cell_size) {
  auto bands = array3_to_rasters(stack, cell_size);
  PyRef list = PyRef::steal(check(PyList_New(0)));
  for (auto& band : bands) {
    if (band.transform != GeoTransform::from_cell_size(cell_size)) throw std::logic_error("transform");
    PyRef array = PyRef::steal(raster_to_numpy(std::move(band)));
    check(PyList_Append(list.get(), array.get()));
  }
  return list;
}

// Converts float64 cells to 32-bit integers. The test checks rounding half away from zero,
// clamping to the int32 range, and non-finite values becoming 0.
Raster<std::int32_t> probe_i32(const ArrayF64& a) { return numpy_f64_to_raster_i32(a, 1.0); }

// Returns the six transform coefficients plus whether a CRS and a nodata value are set. The test
// expects (0, cell, 0, 0, 0, -cell) with neither set.
std::tuple<double, double, double, double, double, double, bool, bool> probe_meta(
    const ArrayF64& a, double cell_size) {
  const auto r = numpy_to_raster(a, cell_size);
  const auto c = r.transform.coefficients();
  return {c[0], c[1], c[2], c[3], c[4], c[5], r.crs.has_value(), r.nodata.has_value()};
}

// Copies a C-ordered uint8 array into a raster and back. The test checks that the result shares no
// memory with the input and that Fortran order raises ValueError.
Raster<std::uint8_t> probe_u8(const ArrayU8& a) { return numpy_u8_to_raster(a, 1.0); }

// Sums element (0, 0) of every array of the list, after calling `between`:
// the list must keep its arrays alive whatever Python code does meanwhile.
double probe_list(const ArrayListF64& arrays, const PyCallable& between) {
  // between runs arbitrary Python, such as clearing the caller's list and collecting garbage,
  // before any element is read.
  between({});
  double sum = 0.0;
  for (std::size_t i = 0; i < arrays.size(); ++i) sum += arrays[i].at(0, 0);
  return sum;
}

// The string becomes the callable's only positional argument. Whatever the callable raises reaches
// the caller as the same exception object.
PyRef probe_call(const PyCallable& fn, const std::string& argument) {
  PyRef text = PyRef::steal(check(PyUnicode_FromString(argument.c_str())));
  return fn({text.get()});
}

// Reads floats from what `make` returns; a failure becomes its display text.
PyRef probe_read_floats(const PyCallable& make) {
  // make is called outside the try, so its own exceptions propagate; only conversion failures are
  // turned into text.
  PyRef made = make({});
  try {
    const auto values = FromPython<std::vector<double>>::convert(made.get());
    PyRef list = PyRef::steal(check(PyList_New(0)));
    for (double v : values) check(PyList_Append(list.get(), PyRef::steal(to_python(v)).get()));
    return list;
  } catch (const PythonErrorSet&) {
    // Consumes the pending Python error and returns it as "Type: message", for example "TypeError:
    // must be real number, not NoneType".
    return PyRef::steal(to_python(take_error_text()));
  }
}

// Cells hold i x step in row-major order. With step 1, element [1,2,3] of the 2x3x4 array is 1x12
// + 2x4 + 3 = 23. The last array has a zero extent and an empty buffer.
std::tuple<OwnedArray<1>, OwnedArray<2>, OwnedArray<3>, OwnedArray<3>> probe_owned(double step) {
  auto numbered = [&](std::size_t n) {
    Buffer<double> cells(n);
    for (std::size_t i = 0; i < n; ++i) cells[i] = double(i) * step;
    return cells;
  };
  return {OwnedArray<1>{numbered(3), {3}}, OwnedArray<2>{numbered(6), {2, 3}},
          OwnedArray<3>{numbered(24), {2, 3, 4}}, OwnedArray<3>{numbered(0), {2, 0, 4}}};
}

// The first docstring line is each probe's text signature. The parameter names in the expected
// error messages, and the defaults of probe_kinds, appear only here.
constexpr FunctionDef kProbes[] = {
    def<probe_list>("probe_list(arrays, between)\n--\n\n"),
    def<probe_call>("probe_call(fn, argument)\n--\n\n"),
    def<probe_read_floats>("probe_read_floats(make)\n--\n\n"),
    def<probe_owned>("probe_owned(step)\n--\n\n"),
    def<probe_stack>("probe_stack(stack, cell_size)\n--\n\n"),
    def<probe_i32>("probe_i32(a)\n--\n\n"),
    def<probe_meta>("probe_meta(a, cell_size)\n--\n\n"),
    def<probe_u8>("probe_u8(a)\n--\n\n"),
    def<probe_kinds>("probe_kinds(count, limit=7, flag=False, name=\"x\", scale=1.0, maybe=None)\n--\n\n"),
    def<probe_fail>("probe_fail(how)\n--\n\n"),
    def<probe_array>("probe_array(a, b, c, d)\n--\n\n"),
};

// Starts the interpreter once for the whole test run. It also defines raises, which the later
// snippets use without importing it.
class EmbeddedInterpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    // Py_Initialize leaves this thread holding the interpreter lock, so the Python calls below
    // acquire nothing first.
    Py_Initialize();
    register_probes();  // the main thread keeps the interpreter lock from here on
    // raises(call, kind, text): the call must raise exactly `kind` with `text`.
    velmora::testing::expect_python(R"py(
def raises(call, kind, text):
    try:
        call()
    except BaseException as e:
        assert type(e) is kind, (type(e), e)
        assert str(e) == text, str(e)
    else:
        raise AssertionError("no error for " + text)
)py");
  }

 private:
  static void register_probes() {
    // numpy's C API must be imported before any probe converts an array; a nonzero result aborts
    // the setup.
    ASSERT_EQ(import_numpy(), 0);
    PyRef module = PyRef::steal(PyModule_New("probe"));
    for (const auto& f : kProbes) {
      try {
        add_function(module.get(), f);
      } catch (...) {
        // A failed registration leaves a Python error set. Printing it clears the error and shows
        // which definition was refused.
        PyErr_Print();
        FAIL() << "registration failed";
      }
    }
    PyObject* modules = PyImport_GetModuleDict();
    // Inserting the module into sys.modules lets `from probe import ...` work without a file on
    // disk. The dict takes its own reference, so the module outlives the local PyRef.
    PyDict_SetItemString(modules, "probe", module.get());
  }};

// Registering at static initialisation makes gtest run SetUp before any test. gtest takes
// ownership of the environment.
const auto* const kInterpreter =
    ::testing::AddGlobalTestEnvironment(new EmbeddedInterpreter);

using velmora::testing::expect_python;

// Each row: a call, the exception type and the exact message it must raise.
TEST(CallFrame, MatchingAndConversionMessages) {
  // Every message must match exactly, including the interpreter-style wording for missing, surplus
  // and repeated arguments and the dtype detail added for wrong arrays.
  expect_python(R"py(
import numpy as np
from probe import probe_kinds, probe_array

a2, u2, s3, s1 = np.zeros((2, 2)), np.zeros((2, 2), np.uint8), np.zeros((1, 2, 2)), np.zeros(3)
cases = [
    (lambda: probe_kinds(), TypeError, "probe_kinds() missing 1 required positional argument: 'count'"),
    (lambda: probe_array(a2), TypeError, "probe_array() missing 3 required positional arguments: 'b', 'c', and 'd'"),
    (lambda: probe_array(a2, u2), TypeError, "probe_array() missing 2 required positional arguments: 'c' and 'd'"),
    (lambda: probe_kinds(1, 2, True, "n", 1.0, None, 9), TypeError, "probe_kinds() takes from 1 to 6 positional arguments but 7 were given"),
    (lambda: probe_array(1, 2, 3, 4, 5), TypeError, "probe_array() takes 4 positional arguments but 5 were given"),
    (lambda: probe_kinds(1, limt=3), TypeError, "probe_kinds() got an unexpected keyword argument 'limt'"),
    (lambda: probe_kinds(1, 2, limit=3), TypeError, "probe_kinds() got multiple values for argument 'limit'"),
    (lambda: probe_kinds(2.0), TypeError, "argument 'count': 'float' object cannot be interpreted as an integer"),
    (lambda: probe_kinds(1, flag=1), TypeError, "argument 'flag': 'int' object cannot be converted to 'bool'"),
    (lambda: probe_kinds(1, name=b"x"), TypeError, "argument 'name': 'bytes' object cannot be converted to 'str'"),
    (lambda: probe_kinds(1, scale="1"), TypeError, "argument 'scale': must be real number, not str"),
    (lambda: probe_kinds(1, maybe="1"), TypeError, "argument 'maybe': must be real number, not str"),
    (lambda: probe_kinds(1, limit=2**32), OverflowError, "out of range integral type conversion attempted"),
    (lambda: probe_kinds(1, limit=-1), OverflowError, "out of range integral type conversion attempted"),
    (lambda: probe_array([[1.0]], u2, s3, s1), TypeError, "argument 'a': 'list' object cannot be converted to '2-D float64 array'"),
    (lambda: probe_array(a2.astype(np.float32), u2, s3, s1), TypeError, "argument 'a': 'ndarray' object cannot be converted to '2-D float64 array' (got a 2-D float32 array)"),
    (lambda: probe_array(a2, a2, s3, s1), TypeError, "argument 'b': 'ndarray' object cannot be converted to '2-D uint8 array' (got a 2-D float64 array)"),
    (lambda: probe_array(a2, u2, a2, s1), TypeError, "argument 'c': 'ndarray' object cannot be converted to '3-D float64 array' (got a 2-D float64 array)"),
    (lambda: probe_array(a2.astype(">f8"), u2, s3, s1), TypeError, "argument 'a': 'ndarray' object cannot be converted to '2-D float64 array' (got a 2-D >f8, non-native byte order array)"),
]
for call, kind, text in cases:
    raises(call, kind, text)

# A negative count is the interpreter's own OverflowError, without the prefix.
try:
    probe_kinds(-1)
except OverflowError as e:
    assert not str(e).startswith("argument"), str(e)
else:
    raise AssertionError("negative count accepted")
)py");
}

TEST(CallFrame, AcceptedValuesAndDefaults) {
  // Accepts numpy scalars and objects with __index__ or __float__, and fills omitted arguments
  // from the defaults. A bool counts as an integer count, giving True = 1, although the previous
  // test shows an int is refused for the bool flag.
  expect_python(R"py(
import numpy as np
from probe import probe_kinds, probe_array

class Index:
    def __index__(self): return 5

class Real:
    def __float__(self): return 2.5

assert probe_kinds(3) == (3, 7, False, "x", 1.0, None)
assert probe_kinds(count=np.int64(3), limit=4294967295, flag=np.bool_(True), name="n",
                   scale=30, maybe=0.5) == (3, 4294967295, True, "n", 30.0, 0.5)
assert probe_kinds(Index(), scale=Real()) == (5, 7, False, "x", 2.5, None)
assert probe_kinds(True)[0] == 1
assert probe_array(np.zeros((2, 3)), np.zeros((1, 1), np.uint8), np.zeros((4, 1, 1)), np.zeros(5)) == 12.0
)py");
}

TEST(CallFrame, FailuresBecomeTheRightExceptions) {
  // Library errors become ValueError with their display text, and allocation failures become
  // MemoryError. Other native faults become a panic exception outside Exception. The final call
  // checks that the pool and interpreter still work.
  expect_python(R"py(
from probe import probe_fail

def outcome(how):
    try:
        probe_fail(how)
    except BaseException as e:
        return type(e), str(e)

assert outcome("error") == (ValueError, "Misaligned rasters: reason r")
assert outcome("fixed") == (ValueError, "Radius must be > 0")
assert outcome("memory") == (MemoryError, "cannot allocate memory for the computation")
# 2^57 cells of 8 bytes: no machine holds them, and the message says so.
assert outcome("grid memory") == (
    MemoryError, "cannot allocate 1152921504606846976 bytes (1073741824.0 GiB) "
                 "for a 1073741824 x 134217728 grid of 8-byte cells"), outcome("grid memory")

# Faults in native code, on the calling thread or a pool worker, surface as the
# panic exception: a BaseException that `except Exception` does not catch.
for how, text in [("logic", "index bug"), ("worker", "worker fault on row 37")]:
    kind, message = outcome(how)
    assert issubclass(kind, BaseException) and not issubclass(kind, Exception), kind
    assert message == text, message
    try:
        try:
            probe_fail(how)
        except Exception:
            raise AssertionError("panic caught as Exception")
    except BaseException as e:
        assert type(e) is kind

# The pool and the interpreter stay usable afterwards.
assert probe_fail("none") is None
)py");
}

TEST(Bridge, ArraysBecomeRastersAndBack) {
  // Covers the metadata of rasters made from arrays, stacks of any stride, order or alignment,
  // float-to-int32 rounding, and uint8 round trips that copy.
  expect_python(R"py(
import numpy as np
from probe import probe_stack, probe_i32, probe_meta, probe_u8

# Rasters from arrays carry only the cell size; NaN is not refused.
assert probe_meta(np.zeros((3, 4)), 30.0) == (0.0, 30.0, 0.0, 0.0, 0.0, -30.0, False, False)
m = probe_meta(np.zeros((1, 1)), float("nan"))
assert np.isnan(m[1]) and np.isnan(m[5])

# Stacks: any strides, read in logical order.
stack = np.arange(24.0).reshape(2, 3, 4)
for view in [stack, stack[::-1], stack.transpose(0, 2, 1), stack[:, ::-1, ::2],
             np.asfortranarray(stack)]:
    bands = probe_stack(view, 5.0)
    assert len(bands) == view.shape[0]
    for band, expected in zip(bands, view):
        assert band.flags.c_contiguous and band.flags.writeable
        np.testing.assert_array_equal(band, expected)
assert probe_stack(np.zeros((0, 3, 4)), 1.0) == []
assert [b.shape for b in probe_stack(np.zeros((2, 0, 4)), 1.0)] == [(0, 4), (0, 4)]
unaligned = np.frombuffer(bytes(8 * 24 + 1), dtype=np.uint8)[1:].view(np.float64).reshape(2, 3, 4)
assert not unaligned.flags.aligned
assert [b.shape for b in probe_stack(unaligned, 1.0)] == [(3, 4), (3, 4)]

# Integers from floats: half away from zero, clamped, non-finite to 0.
values = np.array([[1.5, -1.5, 2.4999, np.nan, np.inf, -np.inf, 3e9, -3e9, 0.49999999999999994]])
out = probe_i32(values)
assert out.dtype == np.float64
assert out.tolist() == [[2, -2, 2, 0, 0, 0, 2147483647, -2147483648, 0]]

u8 = np.arange(12, dtype=np.uint8).reshape(3, 4)
back = probe_u8(u8)
assert back.dtype == np.uint8 and not np.shares_memory(back, u8)
np.testing.assert_array_equal(back, u8)
try:
    probe_u8(np.asfortranarray(u8))
except ValueError as e:
    assert str(e) == "array must be contiguous C-order"
else:
    raise AssertionError("Fortran order accepted")
)py");
}

TEST(CallFrame, ListsCallablesAndOwnedArrays) {
  // Checks three things: sequence items stay alive while Python code runs mid-call, callables pass
  // their exceptions through by identity, and native buffers become numpy arrays of any rank,
  // including empty extents.
  expect_python(R"py(
import gc
import numpy as np
from probe import probe_list, probe_call, probe_read_floats, probe_owned

# Any sequence of arrays; items made on the fly or dropped by the caller live on.
class Fresh:
    def __len__(self): return 3
    def __getitem__(self, i):
        if i >= 3: raise IndexError(i)
        return np.full((2, 2), float(i + 1))
arrays = [np.full((1, 1), 5.0), np.full((1, 1), 6.0)]
assert probe_list(Fresh(), lambda: gc.collect()) == 6.0
assert probe_list(arrays, lambda: (arrays.clear(), gc.collect())) == 11.0
assert probe_list((), lambda: None) == 0.0
raises(lambda: probe_list("ab", len), TypeError,
       "argument 'arrays': 'str' object cannot be converted to 'sequence of 2-D float64 arrays'")
raises(lambda: probe_list([np.zeros((1, 1)), np.zeros(3)], len), TypeError,
       "argument 'arrays': item 1: 'ndarray' object cannot be converted to '2-D float64 array' (got a 1-D float64 array)")

# A callable is called with positional arguments; what it raises is unchanged.
assert probe_call(lambda s: s + "!", "hi") == "hi!"
error = LookupError("mine")
def fails(s): raise error
try:
    probe_call(fails, "x")
except LookupError as e:
    assert e is error
raises(lambda: probe_call(3, "x"), TypeError, "'int' object is not callable")

# Floats read from returned objects, and their failures as display texts.
assert probe_read_floats(lambda: np.arange(3.0)[::-1]) == [2.0, 1.0, 0.0]
assert probe_read_floats(lambda: [1, 2.5, np.float32(0.5)]) == [1.0, 2.5, 0.5]
assert probe_read_floats(lambda: "12") == "TypeError: 'str' object cannot be converted to 'sequence of floats'"
assert probe_read_floats(lambda: [None]) == "TypeError: must be real number, not NoneType"

# Arrays over native buffers, of any rank and with empty extents.
one, two, three, empty = probe_owned(1.0)
assert one.tolist() == [0.0, 1.0, 2.0]
assert two.tolist() == [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]
assert three.shape == (2, 3, 4) and three[1, 2, 3] == 23.0 and three.flags.c_contiguous
assert empty.shape == (2, 0, 4) and empty.dtype == np.float64
)py");
}

}  // namespace
}  // namespace velmora::python
