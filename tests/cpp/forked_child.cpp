#include "forked_child.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace velmora::testing {

std::optional<int> answer_of_forked_child(const std::function<int()>& body,
                                          std::chrono::seconds limit) {
  // Threads the parent's work started get a moment to settle before the
  // fork: under AddressSanitizer, whose allocator is not fork-safe, a fork in
  // the middle of another thread's allocation can leave the child waiting for
  // good on a lock of the sanitizer's.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(fds[0]);
    int answer = -1;
    try {
      answer = body();
    } catch (...) {
    }
    (void)!::write(fds[1], &answer, sizeof answer);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::optional<int> answer;
  pollfd ready{fds[0], POLLIN, 0};
  int value = 0;
  if (::poll(&ready, 1, static_cast<int>(limit.count() * 1000)) == 1 &&
      ::read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value))
    answer = value;
  ::close(fds[0]);
  if (!answer) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return answer;
}

}  // namespace velmora::testing
