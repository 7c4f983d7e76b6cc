#include "base/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace tallowick {
namespace {

TEST(Channel, TellsMessageEmptyAndDisconnectedApart) {
  auto [sender, receiver] = make_channel<std::string>();
  ChannelPoll state = ChannelPoll::Message;
  EXPECT_FALSE(receiver.try_receive(&state));
  EXPECT_EQ(state, ChannelPoll::Empty);

  EXPECT_TRUE(sender.send("done"));
  EXPECT_EQ(receiver.try_receive(&state), "done");
  EXPECT_EQ(state, ChannelPoll::Message);
  EXPECT_FALSE(receiver.try_receive(&state));
  EXPECT_EQ(state, ChannelPoll::Empty);

  { auto gone = std::move(sender); }
  EXPECT_FALSE(receiver.try_receive(&state));
  EXPECT_EQ(state, ChannelPoll::Disconnected);
}

TEST(Channel, MessageSentBeforeTheSenderEndsIsStillReceived) {
  auto [sender, receiver] = make_channel<int>();
  std::thread([s = std::move(sender)]() mutable { EXPECT_TRUE(s.send(7)); }).join();
  ChannelPoll state = ChannelPoll::Empty;
  EXPECT_EQ(receiver.try_receive(&state), 7);
  EXPECT_EQ(state, ChannelPoll::Message);
  EXPECT_FALSE(receiver.try_receive(&state));
  EXPECT_EQ(state, ChannelPoll::Disconnected);
}

TEST(Channel, SendFailsOnlyOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_TRUE(sender.send(1));
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(2));
}

}  // namespace
}  // namespace tallowick
