// The five background task slots: how a job is started into its slot, how the
// main loop polls the busy slots, and how each answer is applied.
//
// A slot holds at most one running job. The job runs on a detached worker
// thread and answers with exactly one message on a channel of its own; the UI
// thread only ever reads that channel without waiting. A job that ends without
// answering (it threw, or its thread died) is seen as a lost sender: the slot
// empties and the status line says the task terminated unexpectedly.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "base/channel.h"
#include "base/error.h"
#include "platform/threads.h"
#include "tui/app/app.h"

namespace tallowick {

// A busy slot's spinner steps once per 43 ms.
inline constexpr std::chrono::milliseconds kSpinnerStep{43};

// The texts shown when a slot's job ended without answering.
inline constexpr std::string_view kInstallTerminatedText = "install task terminated unexpectedly";
inline constexpr std::string_view kUninstallTerminatedText =
    "uninstall task terminated unexpectedly";
inline constexpr std::string_view kProjectSwitchTerminatedText =
    "project switch task terminated unexpectedly";
inline constexpr std::string_view kMediaImportTerminatedText =
    "animation frame import task terminated unexpectedly";
inline constexpr std::string_view kFileImportTerminatedText =
    "image import task terminated unexpectedly";
inline constexpr std::string_view kCreateAnimationTerminatedText =
    "animation create task terminated unexpectedly";
inline constexpr std::string_view kCreateAnimationTerminatedWorkflowError =
    "failed to create animation: task terminated unexpectedly";

// Moves a slot's spinner on at `now`: one phase (modulo 4) per whole 43 ms
// since `spinner_since`, which advances by the steps taken, so a late pass
// catches up and the spinner never runs ahead of real time. An instant before
// `spinner_since` changes nothing.
template <class Message>
void advance_spinner(TaskSlot<Message>& slot, Instant now) {
  if (now < slot.spinner_since) return;
  const auto steps = (now - slot.spinner_since) / kSpinnerStep;
  slot.spinner_phase = static_cast<uint8_t>((slot.spinner_phase + steps) % 4);
  slot.spinner_since += steps * kSpinnerStep;
}

// What one poll of a slot found.
enum class SlotPollState {
  Idle,      // the slot was empty: nothing was done
  Waiting,   // the job runs and has not answered
  Answered,  // the job's message arrived; the slot is now empty
  Lost,      // the job ended without answering; the slot is now empty
};

template <class Message>
struct SlotPoll {
  SlotPollState state = SlotPollState::Idle;
  std::optional<Message> message;               // set exactly when Answered
  std::optional<std::filesystem::path> target;  // the slot's target before it emptied
};

// Polls one slot at `now`: when busy, steps its spinner, then reads its channel
// once without waiting. An answer or a lost job empties the slot (receiver and
// target dropped) before the caller applies anything.
template <class Message>
SlotPoll<Message> poll_task_slot(TaskSlot<Message>& slot, Instant now) {
  SlotPoll<Message> poll;
  if (!slot.busy()) return poll;
  advance_spinner(slot, now);
  Received<Message> received = slot.receiver->try_receive();
  if (received.state == ReceiveState::Empty) {
    poll.state = SlotPollState::Waiting;
    return poll;
  }
  poll.target = std::move(slot.target);
  slot.receiver.reset();
  slot.target.reset();
  if (received.state == ReceiveState::Message) {
    poll.state = SlotPollState::Answered;
    poll.message = std::move(received.message);
  } else {
    poll.state = SlotPollState::Lost;
  }
  return poll;
}

// Starts `job` (called as job(Sender<Message>)) on a detached worker thread
// with a fresh channel, and makes the slot busy with the receiving end,
// `target`, its spinner at phase 0 from `now`. The job must own everything it
// uses: copies, never references into the state. When the thread cannot be
// started the slot is left untouched and the error is "failed to spawn thread"
// over the system's reason; the session ends with it.
template <class Message, class Job>
Status start_task_job(TaskSlot<Message>& slot, std::optional<std::filesystem::path> target,
                      Instant now, Job job) {
  auto [sender, receiver] = make_channel<Message>();
  TRY(spawn_detached(
      [job = std::move(job), sender = std::move(sender)]() mutable { job(std::move(sender)); }));
  slot.receiver.emplace(std::move(receiver));
  slot.target = std::move(target);
  slot.spinner_since = now;
  slot.spinner_phase = 0;
  return {};
}

// ---- Answers ------------------------------------------------------------------

// Slot 1: an install (rescan the installed fonts, the code-point usage, select
// the installed font, "installed font to <path>", the first-install guidance
// when flagged), an uninstall or other Done message (rescan, usage, refresh of
// the open project; "; refresh failed: " / "; reload failed: " on a follow-up
// failure), or a failure (guardrail advice when there is some, else the text;
// then a refresh whose failure is ignored).
void apply_font_task_outcome(TuiApp& app, FontTaskOutcome outcome);

// Slot 2: takes the loaded project over ("opened project `<font name>`") and
// raises the switch banner when another project was open before; a failure
// shows its guardrail advice or its text.
void apply_project_switch_outcome(TuiApp& app, ProjectSwitchOutcome outcome, Instant now);

// Slot 5: takes the reloaded project over, prunes the expanded keys and names,
// ends the animation set-up ("created animation `<name>`", with the frames
// duplicated for grid conflicts when there were any); a failure goes to the
// workflow's error line and the status line.
void apply_create_animation_outcome(TuiApp& app, CreateAnimationOutcome outcome, Instant now);

// ---- Polling --------------------------------------------------------------------

// Polls slots 1, 2 and 5 (each: spinner, one read, the answer or the
// terminated text).
void poll_install_task(TuiApp& app, Instant now);
void poll_project_switch_task(TuiApp& app, Instant now);
void poll_create_animation_task(TuiApp& app, Instant now);

// The import slots 3 and 4 are polled the same way by import_polls.h.

// One pass of the main loop over the busy slots, without waiting: slots 1, 2,
// 3 and 5 in that order, then slot 4. Empty slots are left alone.
void poll_task_slots(TuiApp& app, Instant now);

// ---- The session's end ----------------------------------------------------------

// How long the end of a session waits for its jobs to stop.
inline constexpr std::chrono::seconds kSessionJobsEndLimit{10};
// A wait for the jobs that lasts longer than this is announced.
inline constexpr std::chrono::seconds kSessionJobsQuietWait{1};

// Ends the jobs of a session that is closing, before the process exits: asks
// all running work to stop (shutdown_requested: child processes are ended,
// worker loops fail, and the guards of the jobs' temporary and staging folders
// remove them), then waits until every busy slot's job has answered or ended,
// for at most `limit`; the slots are empty afterwards (the answers dropped, but
// an import the user had cancelled still has its added files deleted). With a
// creation workflow or the animation flow open, the files its imports added,
// those of imports that answer meanwhile among them, are deleted as its
// discard deletes them (discard_imported_files). The request
// is withdrawn before it returns. When jobs still run after 1 s and
// the wait may last more than another second, `waiting` gets one line once:
// "waiting for " + the running jobs ("the font install", "the font
// uninstall", "the project switch", "the media import", "the picture import",
// "the animation creation"; two joined by " and ", more by ", " then " and ")
// + " to stop".
void end_session_jobs(TuiApp& app, std::chrono::milliseconds limit = kSessionJobsEndLimit,
                      const std::function<void(std::string_view)>& waiting = {});

}  // namespace tallowick
