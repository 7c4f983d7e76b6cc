/*
 * Checks detached worker threads through channels, since a detached thread cannot be joined. A
 * test moves the sender into the worker's closure and then reads the receiver: a message shows
 * that the body ran, and Disconnected shows that the closure was destroyed together with its
 * sender. Waiting goes through receive_within, which polls, so a worker may take its time but a
 * lost one fails the test.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/channel.h"
#include "support/eventually.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;

// Reads until something other than "empty" arrives.
template <class T>
Received<T> receive_within(Receiver<T>& receiver) {
  // Holds the result of the latest poll. Disconnected ends the wait just as a message does, so
  // callers must check the state.
  Received<T> r;
  if (testing::eventually([&] {
        r = receiver.try_receive();
        return r.state != ReceiveState::Empty;
      })) {
    return r;
  }
  ADD_FAILURE() << "nothing arrived";
  // ADD_FAILURE records the failure without leaving the function, so a value is still needed here.
  return {};
}

TEST(SpawnDetached, WorkerSendsOneMessageThenDisconnects) {
  auto [sender, receiver] = make_channel<std::string>();
  Status started =
      spawn_detached([sender = std::move(sender)]() mutable { (void)sender.send("built"); });
  ASSERT_TRUE(started);
  auto r = receive_within(receiver);
  EXPECT_EQ(r.state, ReceiveState::Message);
  EXPECT_EQ(r.message, "built");
  EXPECT_EQ(receive_within(receiver).state, ReceiveState::Disconnected);
}

TEST(SpawnDetached, ExceptionEndsOnlyTheWorker) {
  auto [sender, receiver] = make_channel<int>();
  // An exception that left a thread's function would call std::terminate and end the whole test
  // process, so reaching the next check already shows that it was caught.
  ASSERT_TRUE(spawn_detached([sender = std::move(sender)]() mutable {
    throw std::runtime_error("fault inside the job");
  }));
  EXPECT_EQ(receive_within(receiver).state, ReceiveState::Disconnected);
  auto [s2, r2] = make_channel<int>();
  // An int does not derive from std::exception, so a handler for that type alone would let it
  // through.
  ASSERT_TRUE(spawn_detached([s2 = std::move(s2)]() mutable { throw 42; }));
  EXPECT_EQ(receive_within(r2).state, ReceiveState::Disconnected);
}

TEST(SpawnDetached, RefusedStartIsAnErrorAndTheBodyNeverRuns) {
  auto [sender, receiver] = make_channel<int>();
  bool ran = false;
  {
    ScopedThreadRefusal refuse;
    Status started = spawn_detached([sender = std::move(sender), &ran]() mutable {
      ran = true;
      (void)sender.send(1);
    });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().full_text(),
              "failed to spawn thread: Resource temporarily unavailable (os error 11)");
  }
  EXPECT_FALSE(ran);
  // The body and its sender were dropped on the spot.
  EXPECT_EQ(receiver.try_receive().state, ReceiveState::Disconnected);
}

TEST(SpawnDetached, ManyWorkersAgainstAGoneReceiver) {
  // Half of the receivers are dropped before their worker sends: those sends
  // fail and drop the message on the worker's thread; nothing leaks or races.
  constexpr int kWorkers = 64;
  std::vector<Receiver<std::vector<int>>> kept;
  for (int i = 0; i < kWorkers; ++i) {
    auto [sender, receiver] = make_channel<std::vector<int>>();
    ASSERT_TRUE(spawn_detached([sender = std::move(sender), i]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
      (void)sender.send(std::vector<int>(1000, i));
    }));
    // For odd i the receiver is destroyed at the end of this pass, while its worker may still be
    // asleep.
    if (i % 2 == 0) kept.push_back(std::move(receiver));
  }
  for (size_t k = 0; k < kept.size(); ++k) {
    auto r = receive_within(kept[k]);
    ASSERT_EQ(r.state, ReceiveState::Message);
    // Only even workers were kept, so kept[3] belongs to worker 6 and its 1000 elements are all 6;
    // index 999 is the last of them.
    EXPECT_EQ(r.message->at(999), static_cast<int>(2 * k));
  }
}

}  // namespace
}  // namespace tallowick
