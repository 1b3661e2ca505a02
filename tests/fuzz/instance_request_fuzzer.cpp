// What a client writes to the single-instance socket before it hangs up. The
// listener's reader answers true only for the activation request, and never
// waits for bytes that cannot come.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/unique_fd.h"
#include "fuzz/fuzz_support.h"
#include "single_instance/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A request is 9 bytes; more than a socket buffer would block the writer.
  if (size > 1024) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  murla::UniqueFd server(fds[0]);
  murla::UniqueFd client(fds[1]);
  if (size > 0 && ::write(client.get(), data, size) != static_cast<ssize_t>(size)) std::abort();
  client.reset();

  auto request = murla::single_instance::is_activation_request(std::move(server));
  const auto text = murla::fuzzing::as_text(data, size);
  if (request && *request) FUZZ_CHECK(text.starts_with(murla::single_instance::kActivationRequest));
  if (text.size() >= 9)
    FUZZ_CHECK(request.ok() && *request == text.starts_with(murla::single_instance::kActivationRequest));
  return 0;
}
