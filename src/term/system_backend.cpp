/*
 * Carries Backend calls to the platform's TerminalIo. Written bytes gather in a string and go out
 * together on flush, while raw mode, size, waiting, reading and the signal bytes are forwarded at
 * once. The forwarded calls don't flush first, so a caller that needs its bytes out before one of
 * them must flush itself.
 */
#include "term/system_backend.h"

#include "platform/terminal_io.h"

namespace tallowick::term {
namespace {

class SystemBackend final : public Backend {
 public:
  explicit SystemBackend(std::unique_ptr<TerminalIo> io) : io_(std::move(io)) {}

  Status write(std::string_view bytes) override {
    pending_.append(bytes);
    return {};
  }
  Status flush() override {
    if (pending_.empty()) return {};
    // The bytes leave pending_ before the write, so those of a failed write_all are not sent again
    // by the next flush. The clear() is needed because a moved-from string's content is
    // unspecified.
    std::string bytes = std::move(pending_);
    pending_.clear();
    return io_->write_all(bytes);
  }
  Status enable_raw_mode() override { return io_->enable_raw_mode(); }
  Status disable_raw_mode() override { return io_->disable_raw_mode(); }
  Result<TerminalSize> size() override {
    const TerminalWindow window = TRY(io_->window_size());
    return TerminalSize{window.columns, window.rows, window.pixel_width, window.pixel_height};
  }
  Result<Readiness> wait(std::chrono::milliseconds timeout) override {
    const TerminalReadiness ready = TRY(io_->wait(timeout));
    return Readiness{ready.input, ready.resized, ready.resumed};
  }
  Result<std::string> read() override { return io_->read_available(); }
  void set_signal_restore(std::string_view bytes) override { io_->set_signal_restore(bytes); }
  void set_signal_resume(std::string_view bytes) override { io_->set_signal_resume(bytes); }
  bool claim_restore() override { return io_->claim_restore(); }

 private:
  std::unique_ptr<TerminalIo> io_;
  std::string pending_;
};

}  // namespace

Result<std::unique_ptr<Backend>> open_system_backend() {
  std::unique_ptr<TerminalIo> io = TRY(TerminalIo::open());
  return std::unique_ptr<Backend>(std::make_unique<SystemBackend>(std::move(io)));
}

}  // namespace tallowick::term
