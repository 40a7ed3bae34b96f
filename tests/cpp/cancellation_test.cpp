// Cancelling a call: the row-parallel map, the cell heap and the stable sort
// stop at their poll points on any pool thread, and a blocking remote read against a server that
// never answers gives up its transfer as soon as its token is set.

#include "cancellation.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cell_heap.hpp"
#include "cloud/src/sync_api.hpp"
#include "par_map.hpp"
#include "polling_stable_sort.hpp"

namespace velmora {
namespace {

TEST(Cancellation, RowMapStopsOnEveryThreadOnceCancelled) {
  CancellationToken token;
  CancellationScope scope(&token);
  constexpr std::size_t kRows = 1 << 20;
  std::atomic<std::size_t> ran{0};
  EXPECT_THROW(par_for_rows(kRows,
                            [&](std::size_t r) {
                              ++ran;
                              if (r == kRows / 2) token.cancel();
                            }),
               Cancelled);
  EXPECT_LT(ran.load(), kRows);
  // Without a token, or with one never set, every row runs.
  CancellationToken idle;
  CancellationScope other(&idle);
  ran = 0;
  par_for_rows(kRows, [&](std::size_t) { ++ran; });
  EXPECT_EQ(ran.load(), kRows);
}

TEST(Cancellation, CellHeapPollsWithinAFewThousandPops) {
  CellHeap heap;
  for (std::size_t i = 0; i < 3 * CancellationPoll::kInterval; ++i) heap.push(double(i), i);
  CancellationToken token;
  CancellationScope scope(&token);
  token.cancel();
  std::size_t popped = 0;
  EXPECT_THROW(
      while (!heap.empty()) {
        heap.pop();
        ++popped;
      },
      Cancelled);
  EXPECT_LT(popped, CancellationPoll::kInterval);
}

TEST(Cancellation, StableSortIsTheLibrarysAndStopsOnceCancelled) {
  // Few distinct keys, so that most values have equals whose order shows;
  // sizes around the pieces the library sorts in one go.
  std::mt19937 random(7);
  const auto by_key = [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
    return a.first < b.first;
  };
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537},
                              std::size_t{3 * 65536 + 5}, std::size_t{1} << 20}) {
    std::vector<std::pair<int, int>> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = {int(random() % 97), int(i)};
    auto expected = values;
    std::stable_sort(expected.begin(), expected.end(), by_key);
    stable_sort_polling(values, by_key);
    EXPECT_EQ(values, expected) << n;
  }
  std::vector<double> values(std::size_t{1} << 20);
  for (double& v : values) v = double(random());
  CancellationToken token;
  CancellationScope scope(&token);
  token.cancel();
  EXPECT_THROW(stable_sort_polling(values), Cancelled);
}

// A loopback port whose connections are accepted by the kernel and never answered.
class SilentServer {
 public:
  SilentServer() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    setenv("no_proxy", "127.0.0.1,localhost", 1);  // loopback traffic goes direct
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("cannot open a loopback port");
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { close(fd_); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }

 private:
  int fd_;
  int port_ = 0;
};

TEST(Cancellation, BlockingOpenGivesUpItsTransferWhenCancelled) {
  const SilentServer server;
  auto token = std::make_shared<CancellationToken>();
  CancellationScope scope(token.get());
  std::thread canceller([token] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    token->cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(cloud::CogReaderBlocking::open(server.url("never.tif"), cloud::CogReaderOptions{}),
               Cancelled);
  canceller.join();
  // The request's own time limit is 30 s; the loop looks for cancelled calls
  // ten times a second.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace velmora
