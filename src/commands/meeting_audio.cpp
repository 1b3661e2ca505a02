/*
 * Connects the meeting audio commands to the audio manager held in the application state.
 * Operations that need segment records build an adapter over the store for the length of the call,
 * while append and abort use the manager alone. Whatever must last from begin to finish therefore
 * cannot live in the adapter. Meeting id and segment index together name the recording in each of
 * those calls.
 */
#include "commands/meeting_audio.h"

#include <memory>

#include "meeting_audio/meeting_audio.h"
#include "platform/app.h"
#include "platform/services.h"
#include "storage/storage.h"

namespace murla::commands::meeting_audio::ops {
namespace {

using murla::meeting_audio::MeetingAudioManager;
using murla::meeting_audio::SegmentRecords;
using murla::meeting_audio::store_records;

MeetingAudioManager& manager(bridge::CommandCall& call) { return call.state<MeetingAudioManager>(); }
// Callers write *records(call): the temporary unique_ptr lives until the end of the full
// expression, so the records outlast the manager's call but nothing beyond it.
std::unique_ptr<SegmentRecords> records(bridge::CommandCall& call) {
  return store_records(call.state<murla::storage::Storage>());
}

bridge::CommandOutcome bool_outcome(Result<bool> result) {
  if (!result) return result.take_error();
  return Json(result.value());
}

}  // namespace

bridge::CommandOutcome meeting_delete_with_audio(bridge::CommandCall& call) {
  // This is the route for meetings that meeting_delete refuses because a segment has an audio
  // file.
  return bool_outcome(manager(call).delete_meeting(*records(call), call.text("meetingId")));
}

bridge::CommandOutcome meeting_audio_begin(bridge::CommandCall& call) {
  // The sample rate is given only here; append passes none with its chunks.
  return bridge::text_outcome(
      manager(call).begin(*records(call), call.text("meetingId"), call.i64("segmentIndex"), call.u32("sampleRate")));
}

bridge::CommandOutcome meeting_audio_append(bridge::CommandCall& call) {
  return bridge::status_outcome(
      manager(call).append_base64(call.text("meetingId"), call.i64("segmentIndex"), call.text("pcmBase64")));
}

bridge::CommandOutcome meeting_audio_finish(bridge::CommandCall& call) {
  return bridge::text_outcome(manager(call).finish(*records(call), call.text("meetingId"), call.i64("segmentIndex")));
}

bridge::CommandOutcome meeting_audio_abort(bridge::CommandCall& call) {
  return bridge::status_outcome(manager(call).abort(call.text("meetingId"), call.i64("segmentIndex")));
}

bridge::CommandOutcome meeting_audio_delete_segment(bridge::CommandCall& call) {
  return bool_outcome(manager(call).delete_segment(*records(call), call.text("meetingId"), call.i64("segmentIndex")));
}

bridge::CommandOutcome meeting_audio_export_segment(bridge::CommandCall& call) {
  return bridge::optional_text_outcome(manager(call).export_segment_to(
      call.app().dialogs(), *records(call), call.text("meetingId"), call.i64("segmentIndex")));
}

}  // namespace murla::commands::meeting_audio::ops
