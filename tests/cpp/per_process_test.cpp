// Process-wide objects across fork(): a child makes its own, even when
// another thread of the parent was making (and locking) the parent's at the
// moment of the fork.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "forked_child.hpp"
#include "per_process.hpp"

namespace velmora {
namespace {

using testing::answer_of_forked_child;

std::atomic<int> g_made{0};

TEST(PerProcess, AForkedChildMakesItsOwn) {
  static PerProcess<int> object([] { return std::make_unique<int>(++g_made); });
  int* parents = &object.get();
  EXPECT_EQ(&object.get(), parents);
  const int made = g_made.load();
  // The child's own, made once however often it is asked for.
  EXPECT_EQ(answer_of_forked_child([&] {
              int* childs = &object.get();
              return childs != parents && &object.get() == childs ? *childs : 0;
            }),
            made + 1);
  EXPECT_EQ(&object.get(), parents);
  EXPECT_EQ(g_made.load(), made);
}

std::atomic<bool> g_making{false}, g_finish{false};
std::atomic<pid_t> g_slow_process{0};

TEST(PerProcess, AChildIsNotHeldUpByAParentThreadMakingItsObject) {
  // Making takes until released, in the parent only.
  static PerProcess<int> object([] {
    g_making = true;
    while (::getpid() == g_slow_process && !g_finish)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::make_unique<int>(7);
  });
  g_slow_process = ::getpid();
  std::thread maker([] { object.get(); });
  while (!g_making) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(answer_of_forked_child([] { return object.get(); }), 7);
  g_finish = true;
  maker.join();
  EXPECT_EQ(object.get(), 7);
}

}  // namespace
}  // namespace velmora
