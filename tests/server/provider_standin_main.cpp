// murla-provider-standin: the OpenAI-compatible provider stand-in as a
// program, for the desktop tests. It prints "listening on ENDPOINT" and
// serves until SIGTERM or SIGINT; every request goes as a JSON line to the
// --record file.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/server/provider_standin.h"

int main(int argc, char** argv) {
  murla::testing::ProviderStandIn::Options options;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string& name = args[i];
    const std::string& value = args[i + 1];
    if (name == "--key") {
      options.api_key = value;
    } else if (name == "--transcript") {
      options.transcript = value;
    } else if (name == "--chat-reply") {
      options.chat_reply = value;
    } else if (name == "--record") {
      options.record_file = value;
    } else {
      std::fprintf(stderr,
                   "usage: murla-provider-standin [--key K] [--transcript T] [--chat-reply R] [--record FILE]\n");
      return 2;
    }
  }
  if (args.size() % 2 != 0) {
    std::fprintf(stderr, "murla-provider-standin: every option takes a value\n");
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the stand-in's threads never take them
  murla::testing::ProviderStandIn standin(options);
  std::printf("listening on %s\n", standin.endpoint().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&signals, &signal);
  return 0;
}
