// The terminal's system side: whether a standard stream is a terminal, and the
// window size the terminal reports.
#pragma once

#include <cstdint>
#include <optional>

namespace tallowick {

enum class StandardStream { Input, Output, Error };

// True when the stream is connected to a terminal (colours and the terminal UI
// depend on it).
bool is_terminal(StandardStream stream);

// The terminal window as the terminal reports it.
struct TerminalWindowSize {
  uint32_t columns = 0;
  uint32_t rows = 0;
  uint32_t pixel_width = 0;
  uint32_t pixel_height = 0;
};

// The window size of the terminal on standard output; nullopt when standard
// output is no terminal or the terminal does not say.
std::optional<TerminalWindowSize> stdout_window_size();

}  // namespace tallowick
