// Appends journal events through the real store and keyring until it is
// killed, writing "ready" once its session exists and then "ok <event id>
// <sequence number>" to standard output after each append has answered
// success. Usage: WRITER DB_PATH SESSION_ID RUN

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "commands/input_journal.h"
#include "platform/keyring/keyring.h"
#include "storage/storage.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  // Never outlive the test that drives this.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  namespace journal = murla::commands::input_journal;
  auto opened = murla::storage::Storage::open(argv[1]);
  if (!opened) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().text().c_str());
    return 1;
  }
  auto& store = *opened.value();
  auto& keyring = murla::platform::keyring::secret_service();
  const std::string session = argv[2];
  const std::string run = argv[3];
  if (auto created = journal::create_session(store, keyring, {session, 1}); !created) {
    std::fprintf(stderr, "create failed: %s\n", created.error().text.c_str());
    return 1;
  }
  // The store is open and the session exists: appends start now.
  if (::write(STDOUT_FILENO, "ready\n", 6) != 6) return 1;
  for (long i = 1;; ++i) {
    journal::AppendJournalEventInput input;
    input.event_id = "r" + run + "-" + std::to_string(i);
    input.session_id = session;
    input.event_type = "transcript_revision";
    input.revision = i;
    input.text = "text of " + input.event_id;
    input.created_at = i;
    auto appended = journal::append_event(store, keyring, input);
    if (!appended) {
      std::fprintf(stderr, "append failed: %s\n", appended.error().text.c_str());
      return 1;
    }
    // One write per line, so that a kill never leaves a half line counted.
    const std::string line = "ok " + input.event_id + " " + std::to_string(appended->event_seq) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
}
