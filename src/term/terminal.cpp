/*
 * Draws each frame into one of two buffers and sends its difference from the other, which holds
 * what was sent last. Input runs from the backend's wait and read through the decoder into a
 * queue. The two meet in shared state: a resume seen while collecting forces a full redraw, and a
 * pixel-size answer updates the size. A resize seen there only becomes an event; the next draw
 * re-reads the size and resizes the buffers.
 */
#include "term/terminal.h"

#include <algorithm>

#include "platform/clock.h"
#include "term/diff_writer.h"

namespace tallowick::term {
namespace {

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
// Asks for the text area's size in pixels; the answer is CSI 4;h;w t.
constexpr std::string_view kPixelSizeQuery = "\x1b[14t";

Rect area_of(const TerminalSize& size) { return Rect{0, 0, size.columns, size.rows}; }

}  // namespace

Result<std::unique_ptr<Terminal>> Terminal::create(std::unique_ptr<Backend>& backend) {
  const TerminalSize size = TRY(backend->size());
  return std::unique_ptr<Terminal>(new Terminal(std::move(backend), size));
}

Terminal::Terminal(std::unique_ptr<Backend> backend, TerminalSize size)
    : backend_(std::move(backend)), size_(size) {
  buffers_[0].resize(area_of(size));
  buffers_[1].resize(area_of(size));
}

Terminal::~Terminal() {
  if (cursor_hidden_) (void)show_cursor();
}

Status Terminal::draw(const std::function<void(Frame&)>& render) {
  TerminalSize now = TRY(backend_->size());
  if (now.columns != size_.columns || now.rows != size_.rows) {
    buffers_[0].resize(area_of(now));
    buffers_[1].resize(area_of(now));
    full_redraw_ = true;
  }
  // A pixel size learned from the terminal's answer stays until the system
  // reports one itself.
  if (now.pixel_width == 0 || now.pixel_height == 0) {
    now.pixel_width = size_.pixel_width;
    now.pixel_height = size_.pixel_height;
  }
  size_ = now;

  Buffer& next = buffers_[current_];
  const Buffer& previous = buffers_[current_ ^ 1];
  next.reset();
  Frame frame(next);
  render(frame);

  std::string bytes;
  const bool ask_pixels = !pixel_query_sent_ && (size_.pixel_width == 0 || size_.pixel_height == 0);
  if (ask_pixels) bytes += kPixelSizeQuery;
  if (!cursor_hidden_) bytes += kHideCursor;
  bytes += full_redraw_ ? render_full(next) : render_diff(previous, next);
  TRY(backend_->write(bytes));
  TRY(backend_->flush());
  // State changes over only after the flush succeeded, so after a failure a pending full redraw
  // stays pending and the next draw compares with the same previous buffer. With current_ at 0,
  // buffers_[0] was just sent, and the flip to 1 makes it the previous one.
  cursor_hidden_ = true;
  full_redraw_ = false;
  pixel_query_sent_ = pixel_query_sent_ || ask_pixels;
  current_ ^= 1;
  return {};
}

Status Terminal::hide_cursor() {
  TRY(backend_->write(kHideCursor));
  TRY(backend_->flush());
  cursor_hidden_ = true;
  return {};
}

Status Terminal::show_cursor() {
  TRY(backend_->write(kShowCursor));
  TRY(backend_->flush());
  cursor_hidden_ = false;
  return {};
}

void Terminal::take_events(std::vector<Event>& events) {
  for (Event& event : events) {
    if (const auto* pixels = std::get_if<PixelSizeEvent>(&event)) {
      size_.pixel_width = pixels->width;
      size_.pixel_height = pixels->height;
    }
    events_.push_back(std::move(event));
  }
  events.clear();
}

Result<bool> Terminal::poll_event(std::chrono::milliseconds timeout) {
  if (!events_.empty()) return true;
  TRY(collect_events(timeout));
  return !events_.empty();
}

Status Terminal::collect_events(std::chrono::milliseconds timeout) {
  // A negative timeout becomes 0, which also keeps the upper bound of the clamp below from falling
  // under its lower bound.
  std::chrono::milliseconds wait_for = std::max(timeout, std::chrono::milliseconds(0));
  if (const auto due = decoder_.deadline()) {
    // An escape sequence is waiting for its rest: wait no longer than its grace.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - clock().now_monotonic());
    // With 30 ms left and a timeout of 100 the wait is 30; a deadline already past gives 0.
    // Rounding up matters near the end: 0.4 ms left waits 1 ms instead of returning at once,
    // before the deadline.
    wait_for = std::clamp(left, std::chrono::milliseconds(0), wait_for);
  }
  const Readiness ready = TRY(backend_->wait(wait_for));
  if (ready.resumed) {
    // Back from a stop on a fresh alternate screen: everything is drawn again.
    full_redraw_ = true;
    // Makes the next draw send the hide sequence again.
    cursor_hidden_ = false;
  }
  std::vector<Event> events;
  if (ready.resized) {
    const TerminalSize now = TRY(backend_->size());
    events.emplace_back(ResizeEvent{now.columns, now.rows});
  }
  if (ready.input) {
    const std::string bytes = TRY(backend_->read());
    decoder_.feed(bytes, clock().now_monotonic(), events);
  } else {
    // Without new bytes, only the passing of time can settle a sequence still waiting in the
    // decoder.
    decoder_.expire(clock().now_monotonic(), events);
  }
  take_events(events);
  return {};
}

Result<Event> Terminal::read_event() {
  while (events_.empty()) {
    // A poll can report nothing without having failed, so this keeps waiting in steps of 100 ms.
    auto ready = poll_event(std::chrono::milliseconds(100));
    if (!ready) return fail(std::move(ready).error());
  }
  Event event = std::move(events_.front());
  events_.pop_front();
  return event;
}

}  // namespace tallowick::term
