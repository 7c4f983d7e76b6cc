// A one-message channel between a worker thread and the thread that owns its
// result.
//
// The receiver never blocks: a poll tells a waiting message, an empty channel
// and a channel whose sender is gone apart. A send fails only once the
// receiver is gone; the message is then dropped. Both ends are move-only and
// either may be destroyed first.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tallowick {

enum class ChannelPoll { Message, Empty, Disconnected };

namespace channel_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::optional<T> message;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace channel_detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { release(); }

  // Hands the message over; false when the receiver is already gone. A second
  // send replaces a message that was not received yet.
  bool send(T message) {
    if (!shared_) return false;
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver_alive) return false;
    shared_->message = std::move(message);
    return true;
  }

 private:
  void release() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->sender_alive = false;
  }
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Takes the message when one is waiting. Without one, `state` (when given)
  // says whether the sender may still send (Empty) or is gone (Disconnected).
  std::optional<T> try_receive(ChannelPoll* state = nullptr) {
    ChannelPoll poll = ChannelPoll::Disconnected;
    std::optional<T> taken;
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      if (shared_->message) {
        taken = std::move(shared_->message);
        shared_->message.reset();
        poll = ChannelPoll::Message;
      } else {
        poll = shared_->sender_alive ? ChannelPoll::Empty : ChannelPoll::Disconnected;
      }
    }
    if (state) *state = poll;
    return taken;
  }

 private:
  void release() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->message.reset();
  }
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace tallowick
