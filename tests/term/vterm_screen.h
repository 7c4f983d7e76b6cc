// A terminal emulator (libvterm) that the diff writer's bytes are replayed
// into, so tests compare what a real terminal would show with the buffer.
#pragma once

#include <vterm.h>

#include <string>
#include <string_view>

#include "term/buffer.h"

namespace tallowick::term::testing {

class VtermScreen {
 public:
  VtermScreen(int width, int height);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void feed(std::string_view bytes);
  // Lines pushed off the top so far (any scrolling of the screen).
  int scrolled_lines() const { return scrolled_; }

  // Compares every cell of the emulated screen with `expected` (symbol, width,
  // colours, bold) and returns the first difference, or "" when all agree.
  std::string difference(const Buffer& expected) const;

 private:
  static int on_push_line(int cols, const VTermScreenCell* cells, void* user);

  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  int width_;
  int height_;
  int scrolled_ = 0;
};

}  // namespace tallowick::term::testing
