// The terminal object: a backend, the two cell buffers of immediate-mode
// drawing, the cursor-hidden mark, and the input events read from the backend.
//
// Every draw builds a whole frame into the spare buffer and sends only the
// cells that differ from the screen's current content; the first frame and the
// first one after a change of size clear the screen and send everything.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "term/backend.h"
#include "term/buffer.h"
#include "term/event.h"
#include "term/frame.h"
#include "term/input_decoder.h"

namespace tallowick::term {

class Terminal {
 public:
  // Creates the object over `backend`, sized from the backend's size. On
  // success the backend moves into the object; on failure (the size cannot be
  // read) it stays with the caller.
  static Result<std::unique_ptr<Terminal>> create(std::unique_ptr<Backend>& backend);
  // Shows the cursor once more when the cursor-hidden mark is still set.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  Backend& backend() { return *backend_; }

  // Draws one frame: re-reads the size (a new size clears the screen and
  // redraws it whole), lets `render` draw into a frame over the whole area,
  // hides the cursor, writes the changes and flushes. A failure to read the
  // size or to write is returned.
  Status draw(const std::function<void(Frame&)>& render);

  Status hide_cursor();
  // Clears the cursor-hidden mark when it succeeds.
  Status show_cursor();
  bool cursor_hidden() const { return cursor_hidden_; }

  // Waits up to `timeout` for an input event. Returns whether one is ready to
  // read; a wait cut short (by a signal, or by bytes that do not yet make a
  // whole event) reports none. Fails when the backend's wait or read fails,
  // "terminal input closed" at the end of input.
  Result<bool> poll_event(std::chrono::milliseconds timeout);
  // Waits up to `timeout` for input and queues the events it makes, even when
  // events are queued already: for a loop that waits for other work yet must
  // still hear the terminal (take it back after a stop, keep keys for later).
  // Fails as poll_event does.
  Status collect_events(std::chrono::milliseconds timeout);
  // The next event, waiting for one when none is ready.
  Result<Event> read_event();

  // The size the last frame was drawn at, with the pixel size from the
  // system or, when the system gives none, from the terminal's answer to the
  // one pixel-size query sent with the first frame.
  TerminalSize size() const { return size_; }
  // The buffer holding what the screen shows now.
  const Buffer& current_buffer() const { return buffers_[current_ ^ 1]; }

 private:
  Terminal(std::unique_ptr<Backend> backend, TerminalSize size);
  void take_events(std::vector<Event>& events);

  std::unique_ptr<Backend> backend_;
  Buffer buffers_[2];
  int current_ = 0;  // the buffer the next frame is drawn into
  bool full_redraw_ = true;
  bool cursor_hidden_ = false;
  bool pixel_query_sent_ = false;
  TerminalSize size_;

  InputDecoder decoder_;
  std::deque<Event> events_;
};

}  // namespace tallowick::term
