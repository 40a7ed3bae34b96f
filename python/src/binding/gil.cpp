#include "binding/gil.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "binding/call_thread.hpp"
#include "binding/errors.hpp"
#include "cancellation.hpp"

namespace velmora::python {
namespace {

// How often a waiting main thread lets the interpreter handle signals.
constexpr int kSignalCheckMs = 100;

std::atomic<unsigned long> g_main_thread{0};

// Takes the lock back. A thread that asks for it once the interpreter is
// finalising (a daemon thread whose call outlived the main thread) is ended by
// the interpreter right there with a forced unwind, which would run the
// destructors of frames that hold Python references without the lock, and
// ends the process when it meets a frame that must not throw. Such a thread is
// parked here instead: the process is ending, and nothing waits for it. (That
// unwind is all that can leave the interpreter's C code, and it carries no
// object to bind a typed handler to.)
void take_back(PyThreadState* state) noexcept {
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    for (;;) ::pause();
  }
}

struct Released {
  PyThreadState* state = PyEval_SaveThread();
  ~Released() { take_back(state); }
};

struct Watch {
  Released& released;
  CancellationToken& token;
  bool interrupted = false;

  // Takes the lock just long enough for the interpreter to run its handlers.
  void tick() {
    if (interrupted) return;
    take_back(released.state);
    if (PyErr_CheckSignals() < 0) {
      interrupted = true;  // the handler's exception stays set for the caller
      token.cancel();
    }
    released.state = PyEval_SaveThread();
  }
};

// In a child made by fork(), the thread that forked is the interpreter's main
// thread, whichever thread it was in the parent.
void adopt_forking_thread() noexcept {
  g_main_thread.store(PyThread_get_thread_ident(), std::memory_order_relaxed);
}

}  // namespace

void remember_main_thread() {
  PyRef threading = PyRef::steal(check(PyImport_ImportModule("threading")));
  PyRef main = PyRef::steal(check(PyObject_CallMethod(threading.get(), "main_thread", nullptr)));
  PyRef ident = PyRef::steal(check(PyObject_GetAttrString(main.get(), "ident")));
  const unsigned long value = PyLong_AsUnsignedLong(ident.get());
  if (PyErr_Occurred()) throw PythonErrorSet{};
  g_main_thread.store(value, std::memory_order_relaxed);
  static const int registered = pthread_atfork(nullptr, nullptr, &adopt_forking_thread);
  (void)registered;
}

namespace detail {

void run_without_gil(Job job, void* context) {
  // Off the main thread, or from a signal handler run while a call waits,
  // the work runs right here.
  CallThread* call_thread =
      PyThread_get_thread_ident() == g_main_thread.load(std::memory_order_relaxed)
          ? &CallThread::instance()
          : nullptr;
  if (!call_thread || call_thread->busy()) {
    Released released;
    job(context);
    return;
  }
  auto token = std::make_shared<CancellationToken>();
  std::exception_ptr error;
  bool interrupted = false;
  {
    Released released;
    Watch watch{released, *token};
    error = call_thread->run(job, context, token.get(),
                            [](void* w) { static_cast<Watch*>(w)->tick(); }, &watch,
                            kSignalCheckMs);
    interrupted = watch.interrupted;
  }
  // An interrupted call's result, or its cancellation, is dropped for the
  // handler's exception.
  if (interrupted) throw PythonErrorSet{};
  if (error) std::rethrow_exception(error);
}

}  // namespace detail
}  // namespace velmora::python
