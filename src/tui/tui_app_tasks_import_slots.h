// Starting and polling the two import slots (3 and 4): a job started into its
// slot on a detached worker with a fresh channel, and one pass of a busy slot
// (spinner, then one read that never waits).
//
// The other slots follow the same rules; once their shared helpers exist the
// import slots use those instead.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "base/channel.h"
#include "base/error.h"
#include "platform/threads.h"
#include "tui/tui_app.h"

namespace tallowick {

// A busy import slot's spinner steps once per 43 ms.
inline constexpr std::chrono::milliseconds kImportSpinnerStep{43};

// Starts `job` (called as job(Sender<Message>)) on a detached worker and makes
// the slot busy from `now`, spinner at phase 0. The job must own all it uses.
// A thread the system refuses leaves the slot as it was and fails with
// "failed to spawn thread" over the system's reason.
template <class Message, class Job>
Status start_import_job(TaskSlot<Message>& slot, Instant now, Job job) {
  auto [sender, receiver] = make_channel<Message>();
  TRY(spawn_detached(
      [job = std::move(job), sender = std::move(sender)]() mutable { job(std::move(sender)); }));
  slot.receiver.emplace(std::move(receiver));
  slot.target.reset();
  slot.spinner_since = now;
  slot.spinner_phase = 0;
  return {};
}

enum class ImportSlotPoll { Idle, Waiting, Answered, Lost };

// One pass over the slot at `now`: when busy, the spinner moves one phase per
// whole 43 ms since `spinner_since` (which advances by the steps taken, so a
// late pass catches up), then the channel is read once. An answer (put into
// `message`) or a lost job empties the slot.
template <class Message>
ImportSlotPoll poll_import_slot(TaskSlot<Message>& slot, Instant now,
                                std::optional<Message>& message) {
  if (!slot.busy()) return ImportSlotPoll::Idle;
  if (now >= slot.spinner_since) {
    const auto steps = (now - slot.spinner_since) / kImportSpinnerStep;
    slot.spinner_phase = static_cast<uint8_t>((slot.spinner_phase + steps) % 4);
    slot.spinner_since += steps * kImportSpinnerStep;
  }
  Received<Message> received = slot.receiver->try_receive();
  if (received.state == ReceiveState::Empty) return ImportSlotPoll::Waiting;
  slot.receiver.reset();
  slot.target.reset();
  if (received.state == ReceiveState::Disconnected) return ImportSlotPoll::Lost;
  message = std::move(received.message);
  return ImportSlotPoll::Answered;
}

}  // namespace tallowick
