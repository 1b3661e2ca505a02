#pragma once

#include <functional>
#include <string>
#include <vector>

namespace murla::platform {
class App;
}

namespace murla {

// What a harness may add around the product's own start-up (the desktop
// tests' probe); the product passes none.
struct StartupHooks {
  // Runs on the main thread right after the setup step.
  std::function<void(platform::App&)> after_setup;
};

int run_application(std::vector<std::string> args, const StartupHooks& hooks);

// The process entry: hand-over, logger, single-instance guard, store,
// start-up maintenance, shared state, configuration and the event loop.
// Returns the process exit status.
// NOLINTNEXTLINE(bugprone-exception-escape): an exception is a fault; std::terminate keeps its core
int main(int argc, char** argv);

}  // namespace murla
