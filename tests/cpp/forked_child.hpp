#pragma once
// Runs a piece of a test in a child made by fork(), with a time limit, so that
// a child that hangs fails its test instead of stopping the suite.

#include <chrono>
#include <functional>
#include <optional>

namespace velmora::testing {

// The number `body` returns in a forked child; nothing when the child gives
// none within `limit` (it is killed then) or dies first. The child ends with
// _exit, running no destructors or handlers of the parent's.
std::optional<int> answer_of_forked_child(const std::function<int()>& body,
                                          std::chrono::seconds limit = std::chrono::seconds(20));

}  // namespace velmora::testing
