/*
 * Adapts the store to the SegmentRecords interface, so that the audio code deals in plain indexes
 * and strings instead of the store's own types. Each operation makes one call to the store, passes
 * a failure through as_error and reshapes the value where the types differ. The adapter adds no
 * lock and no cache.
 */
#include "meeting_audio/meeting_audio.h"

#include "storage/as_error.h"
#include "storage/storage.h"

namespace murla::meeting_audio {
namespace {

class StoreRecords final : public SegmentRecords {
 public:
  explicit StoreRecords(murla::storage::Storage& store) : store_(store) {}

  Result<std::optional<std::vector<std::int64_t>>> meeting_segments(std::string_view meeting_id) override {
    auto detail = store_.meeting_get(meeting_id);
    if (!detail) return murla::storage::as_error(detail.error());
    // An absent meeting is a success holding none, while a meeting without segments gives an empty
    // list. Callers depend on the difference: begin words its error by it, and finish removes a
    // file it could not record only when the meeting is absent.
    if (!detail.value()) return std::optional<std::vector<std::int64_t>>();
    std::vector<std::int64_t> indexes;
    for (const auto& segment : detail.value()->segments) indexes.push_back(segment.segment_index);
    return std::optional(std::move(indexes));
  }
  Result<std::optional<std::string>> segment_audio_path(std::string_view meeting_id,
                                                        std::int64_t segment_index) override {
    auto path = store_.meeting_segment_audio_path(meeting_id, segment_index);
    if (!path) return murla::storage::as_error(path.error());
    return std::move(path.value());
  }
  Status set_segment_audio_path(std::string_view meeting_id, std::int64_t segment_index,
                                const std::optional<std::string>& path) override {
    // Stays none when no path is given; that is the form in which a request to clear the record
    // reaches the store.
    std::optional<std::filesystem::path> file;
    if (path) file = std::filesystem::path(*path);
    auto set = store_.meeting_set_segment_audio_path(meeting_id, segment_index, file);
    if (!set) return murla::storage::as_error(set.error());
    return {};
  }
  Result<std::vector<std::pair<std::int64_t, std::string>>> audio_paths(std::string_view meeting_id) override {
    auto paths = store_.meeting_audio_paths(meeting_id);
    if (!paths) return murla::storage::as_error(paths.error());
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (auto& entry : paths.value()) out.emplace_back(entry.segment_index, std::move(entry.path));
    return out;
  }
  Result<bool> delete_meeting(std::string_view meeting_id) override {
    auto deleted = store_.meeting_delete(meeting_id);
    if (!deleted) return murla::storage::as_error(deleted.error());
    return deleted.value();
  }

 private:
  // Borrowed, not owned: the store must outlive the adapter that store_records hands out.
  murla::storage::Storage& store_;
};

}  // namespace

std::unique_ptr<SegmentRecords> store_records(murla::storage::Storage& store) {
  return std::make_unique<StoreRecords>(store);
}

}  // namespace murla::meeting_audio
