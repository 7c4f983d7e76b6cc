/*
 * Checks what each end of a channel learns about the other. try_receive tells a message, an empty
 * channel and a lost sender apart, and reports the loss only once the queued messages are taken. A
 * send fails when the receiver is gone. The tests end one side by moving it into a scope, a thread
 * or another variable.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace tallowick {
namespace {

TEST(Channel, TellsMessageEmptyAndDisconnectedApart) {
  auto [sender, receiver] = make_channel<std::string>();
  auto r = receiver.try_receive();
  EXPECT_EQ(r.state, ReceiveState::Empty);
  EXPECT_FALSE(r.message);

  ASSERT_TRUE(sender.send("one"));
  ASSERT_TRUE(sender.send("two"));
  { Sender<std::string> gone = std::move(sender); }
  // Messages sent before the sender went are still delivered, in order.
  r = receiver.try_receive();
  EXPECT_EQ(r.state, ReceiveState::Message);
  EXPECT_EQ(r.message, "one");
  r = receiver.try_receive();
  EXPECT_EQ(r.state, ReceiveState::Message);
  EXPECT_EQ(r.message, "two");
  r = receiver.try_receive();
  EXPECT_EQ(r.state, ReceiveState::Disconnected);
  EXPECT_FALSE(r.message);
  // Disconnection is lasting: asking again gives the same answer.
  EXPECT_EQ(receiver.try_receive().state, ReceiveState::Disconnected);
}

TEST(Channel, MessageSentBeforeTheSenderEndsIsStillReceived) {
  auto [sender, receiver] = make_channel<int>();
  // Joining first means the send is done and the captured sender gone, so the results do not
  // depend on timing.
  std::thread([s = std::move(sender)]() mutable { EXPECT_TRUE(s.send(7)); }).join();
  auto r = receiver.try_receive();
  EXPECT_EQ(r.state, ReceiveState::Message);
  EXPECT_EQ(r.message, 7);
  EXPECT_EQ(receiver.try_receive().state, ReceiveState::Disconnected);
}

TEST(Channel, SendFailsOnlyOnceTheReceiverIsGoneAndHandsTheMessageBack) {
  auto [sender, receiver] = make_channel<std::unique_ptr<int>>();
  ASSERT_TRUE(sender.send(std::make_unique<int>(1)));
  { Receiver<std::unique_ptr<int>> gone = std::move(receiver); }
  auto sent = sender.send(std::make_unique<int>(7));
  ASSERT_FALSE(sent);
  // The message is move-only, so the error is the one place its value can still be found.
  ASSERT_NE(sent.error(), nullptr);
  EXPECT_EQ(*sent.error(), 7);
}

TEST(Channel, MovedEndsKeepTheirPeers) {
  auto [sender, receiver] = make_channel<int>();
  auto [other_sender, other_receiver] = make_channel<int>();
  // Replacing an end releases the one it held: other_receiver's sender is gone.
  other_sender = std::move(sender);
  EXPECT_EQ(other_receiver.try_receive().state, ReceiveState::Disconnected);
  ASSERT_TRUE(other_sender.send(5));
  auto r = receiver.try_receive();
  EXPECT_EQ(r.state, ReceiveState::Message);
  EXPECT_EQ(r.message, 5);
}

}  // namespace
}  // namespace tallowick
