#pragma once
// Process-wide objects that a forked child makes anew.
//
// fork() copies the process's memory but only the thread that calls it: an
// object that owns threads (an I/O loop, a worker pool, the call thread) has
// none of them in the child, and a lock that another thread held at the fork
// stays held there for good. So such an object, and every lock that guards
// one, belongs to one process: each process makes its own on first use. The
// parent's copy is left alone in the child, neither used nor destroyed (its
// destructor would wait for threads the child does not have, and its state
// may be halfway through a change some other thread was making).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace velmora {

// Counts the forks this process descends from: it changes in a child made by
// fork(), in the child's copy only.
std::uint64_t process_generation() noexcept;

template <class T>
class PerProcess {
 public:
  using Make = std::unique_ptr<T> (*)();

  // Constant-initialised and trivially destructible, so that a process-wide
  // instance is neither built nor torn down around other statics.
  constexpr explicit PerProcess(Make make) noexcept : make_(make) {}

  // This process's object, made on first use; a failure to make it (an
  // exception of `make`) reaches the caller, and the next use tries again.
  T& get() {
    Slot& slot = current_slot();
    if (T* ready = slot.ready.load(std::memory_order_acquire)) return *ready;
    std::lock_guard lock(slot.mutex);
    if (!slot.value) {
      slot.value = make_();
      slot.ready.store(slot.value.get(), std::memory_order_release);
    }
    return *slot.value;
  }

 private:
  struct Slot {
    explicit Slot(std::uint64_t g) : generation(g) {}
    const std::uint64_t generation;
    std::mutex mutex;  // taken only while the object is made
    std::unique_ptr<T> value;
    std::atomic<T*> ready{nullptr};
  };

  // The slot of this process. Slots are never freed: a parent's stays
  // reachable only from the parent, and a child abandons its copy.
  Slot& current_slot() {
    const std::uint64_t generation = process_generation();
    Slot* slot = slot_.load(std::memory_order_acquire);
    while (!slot || slot->generation != generation) {
      auto fresh = std::make_unique<Slot>(generation);
      if (slot_.compare_exchange_strong(slot, fresh.get(), std::memory_order_acq_rel,
                                        std::memory_order_acquire))
        return *fresh.release();
    }
    return *slot;
  }

  Make make_;
  std::atomic<Slot*> slot_{nullptr};
};

}  // namespace velmora
