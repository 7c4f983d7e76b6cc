// Channels between worker threads and the UI thread.
//
// A channel has one sending end and one receiving end. Sending never blocks
// and never fails while the receiving end exists; once it is gone, a send
// fails and hands the message back. The receiving end never blocks either: a
// read gives a message, "empty" (the sender is still there and nothing is
// waiting) or "disconnected" (the sender is gone and nothing is left). A
// message sent before the sender was dropped is still delivered after that,
// so a worker that finished is always seen as a message, never as a
// disconnection.
#pragma once

#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tallowick {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex lock;
  std::deque<T> messages;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { release(); }

  // Queues `message`; fails, giving it back, once the receiver is gone.
  std::expected<void, T> send(T message) {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (!state_->receiver_alive) return std::unexpected(std::move(message));
    state_->messages.push_back(std::move(message));
    return {};
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  void release() {
    if (!state_) return;
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->sender_alive = false;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

enum class ReceiveState { Message, Empty, Disconnected };

template <class T>
struct Received {
  ReceiveState state = ReceiveState::Empty;
  std::optional<T> message;  // set exactly when state is Message
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Takes the oldest message without waiting.
  Received<T> try_receive() {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (!state_->messages.empty()) {
      Received<T> received{ReceiveState::Message, std::move(state_->messages.front())};
      state_->messages.pop_front();
      return received;
    }
    return Received<T>{state_->sender_alive ? ReceiveState::Empty : ReceiveState::Disconnected,
                       std::nullopt};
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  // Messages still queued are dropped with the receiver.
  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->receiver_alive = false;
      dropped.swap(state_->messages);
    }
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new channel: the sending end for the worker, the receiving end for the
// thread that waits for its result.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tallowick
