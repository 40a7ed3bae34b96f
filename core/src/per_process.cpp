#include "per_process.hpp"

#include <pthread.h>

namespace velmora {
namespace {

std::atomic<std::uint64_t> g_generation{0};

void count_fork() noexcept { g_generation.fetch_add(1, std::memory_order_relaxed); }

// Registered when the library is loaded, before any thread of ours exists.
[[maybe_unused]] const int g_registered = pthread_atfork(nullptr, nullptr, &count_fork);

}  // namespace

std::uint64_t process_generation() noexcept { return g_generation.load(std::memory_order_relaxed); }

}  // namespace velmora
