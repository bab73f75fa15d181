// The base cases that run threads against each other (the tsan preset runs them).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <pthread.h>

#include "base/channel.hpp"
#include "base/thread_name.hpp"

namespace oc = orvane_core;

// Linux thread names hold 15 bytes plus the terminating NUL, so the 21-byte name keeps only its
// first 15.
TEST(ThreadName, IsSetAndCutTo15Bytes) {
  std::thread t([] {
    oc::name_this_thread("orvane layer 12345678");
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    EXPECT_STREQ(buf, "orvane layer 12");
  });
  t.join();
}

TEST(Channel, KeepsOrderAcrossThreadsAndDisconnectsWhenSendersGo) {
  auto [tx, rx] = oc::make_channel<int>();
  std::vector<std::thread> senders;
  for (int s = 0; s < 3; ++s) {
    // Each thread owns a copy of tx, which is gone once that thread's closure is destroyed.
    senders.emplace_back([tx = tx, s] {
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(s * 1000 + i));
    });
  }
  { auto drop = std::move(tx); }
  // Starting at -1 lets a sender's first value, 0, pass the strict comparison; value 2005 checks 5
  // against last[2].
  std::vector<int> last(3, -1);
  int count = 0;
  while (auto v = rx.recv()) {
    const int s = *v / 1000;
    EXPECT_GT(*v % 1000, last[s]);  // each sender's values in order
    last[s] = *v % 1000;
    ++count;
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(count, 3000);
  EXPECT_TRUE(rx.disconnected());
  EXPECT_FALSE(rx.try_recv());
}
