/*
 * Keeps the current token in a thread-local pointer; each CancellationScope saves the previous one
 * and restores it on exit, so scopes nest.
 */
#include "cancellation.hpp"

namespace velmora {
namespace {
thread_local const CancellationToken* g_current = nullptr;
}  // namespace

const CancellationToken* current_cancellation() noexcept { return g_current; }

std::shared_ptr<const CancellationToken> share_current_cancellation() {
  // lock() gives null for a token not owned by a shared_ptr.
  return g_current ? g_current->weak_from_this().lock() : nullptr;
}

CancellationScope::CancellationScope(const CancellationToken* token) noexcept : previous_(g_current) {
  g_current = token;
}
CancellationScope::~CancellationScope() { g_current = previous_; }

}  // namespace velmora
