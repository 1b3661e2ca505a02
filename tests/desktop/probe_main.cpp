// The desktop probe: the real start-up of Murla, plus a hook that waits for
// the main window's page, runs a script in it, writes what the page saw to a
// file and, once the test has taken its screenshot, quits.
//
//   murla-desktop-probe --probe-out RESULT.json --probe-done DONE-FILE [murla args...]
//
// With --probe-restart MARKER the probe instead asks the page to restart
// Murla the first time (when MARKER does not exist yet, creating it); the new
// copy, started with the same arguments, finds MARKER, writes
// {"restarted":true} to RESULT.json and waits for DONE-FILE.
//
// With --probe-steps FILE the probe instead runs the script bodies of FILE
// (separated by lines "//--") one after another in the main window, so a
// test can act on the desktop between them: step N's answer goes to
// RESULT.json.N, and step N+1 starts once DONE-FILE.N exists. After the last
// step it writes {"steps":COUNT} to RESULT.json and waits for DONE-FILE.
// Each step is a script of its own; the helpers of step_helpers.js beside
// FILE, when it exists, are put in front of every one. The steps run in the
// window given by --probe-window LABEL ("main" otherwise, e.g. the hidden
// "overlay" that hosts the voice runtime); a separator "//-- LABEL" runs the
// step after it in the window LABEL instead (once that window's page has
// loaded).
//
// With --probe-echo the probe adds, to the web view of every window a step
// runs in, the script message handler "probeEcho", which answers each
// message at once with the envelope {"ok":true,"value":null}, read by nobody:
// the least a command's round trip costs in that very page
// (window.webkit.messageHandlers.probeEcho.postMessage(text)), the floor of
// the command benchmark. Murla itself never registers it.
//
// With --probe-wait SECONDS the probe waits that long for each DONE-FILE.N
// (60 s otherwise): a benchmark that measures something else between two
// steps for minutes keeps its later steps.
//
// With --probe-crash the probe, instead of quitting after DONE-FILE, dies of
// SIGSEGV: the crash after the last check that the tests of the desktop
// test helpers must see.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "main/startup.h"
#include "platform/app.h"
#include "platform/gtk/gtk_window.h"

namespace {

using namespace std::chrono_literals;

// A loopback HTTP server that answers every request with "ok" and allows any
// origin, so the page's fetch can reach it when the policy lets it.
class LoopbackServer {
 public:
  LoopbackServer() {
    socket_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failure is said, so that a test that then misses the server shows why.
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::perror("murla-desktop-probe: binding the loopback server");
    }
    ::listen(socket_.get(), 16);
    socklen_t length = sizeof address;
    ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    ::shutdown(socket_.get(), SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }
  int requests() const { return requests_.load(); }

 private:
  void serve() {
    for (;;) {
      murla::UniqueFd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.valid()) return;
      char buffer[4096];
      [[maybe_unused]] ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
      ++requests_;
      const std::string reply =
          "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
          "Connection: close\r\n\r\nok";
      [[maybe_unused]] ssize_t w = ::send(client.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }
  murla::UniqueFd socket_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

std::string probe_script(int port) {
  const std::string p = std::to_string(port);
  return R"JS(
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.blockedURI));
    const attempt = async (url) => {
      try { const r = await fetch(url, { cache: "no-store" }); return "ok:" + (await r.text()); }
      catch (e) { return "error:" + e; }
    };
    const settle = (promise) => promise.then((v) => ({ value: v }), (e) => ({ rejected: String(e) }));
    const result = {};
    result.url = location.href;
    result.title = document.title;
    result.bridge = typeof window.__MURLA__;
    result.windowLabel = window.__MURLA__ ? window.__MURLA__.windowLabel : null;
    result.loopback = await attempt("http://127.0.0.1:)JS" +
         p + R"JS(/allowed");
    result.otherHost = await attempt("http://127.0.0.2:)JS" +
         p + R"JS(/blocked");
    await new Promise((r) => setTimeout(r, 200));
    result.violations = violations;
    result.version = await settle(window.__MURLA__.invoke("plugin:app|version"));
    result.setTitle = await settle(window.__MURLA__.invoke("plugin:window|set_title", { value: "x" }));
    result.unknown = await settle(window.__MURLA__.invoke("no_such_command"));
    result.rootChildren = document.getElementById("root") ? document.getElementById("root").childElementCount : -1;
    return result;
  )JS";
}

struct Step {
  std::string window = "main";
  std::string body;
};

std::vector<Step> read_steps(const std::filesystem::path& file, const std::string& default_window) {
  std::string helpers;
  if (std::ifstream shared(file.parent_path() / "step_helpers.js"); shared) {
    helpers.assign(std::istreambuf_iterator<char>(shared), std::istreambuf_iterator<char>());
  }
  std::ifstream in(file);
  std::vector<Step> steps(1, Step{default_window, helpers});
  for (std::string line; std::getline(in, line);) {
    if (line == "//--") {
      steps.push_back(Step{default_window, helpers});
    } else if (line.starts_with("//-- ")) {
      steps.push_back(Step{line.substr(5), helpers});
    } else {
      steps.back().body += line + "\n";
    }
  }
  return steps;
}

void write_result(const std::filesystem::path& out, const std::string& json) {
  std::ofstream(out.string() + ".partial") << (json.empty() ? "null" : json) << "\n";
  std::filesystem::rename(out.string() + ".partial", out);
}

// Waits for the file (up to 60 s unless told otherwise), or until the probe
// is told to stop.
bool wait_for_file(const std::filesystem::path& file, const std::stop_token& stop,
                   std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto slices = limit / 50ms;
  for (std::chrono::milliseconds::rep i = 0; i < slices && !stop.stop_requested() && !std::filesystem::exists(file);
       ++i) {
    std::this_thread::sleep_for(50ms);
  }
  return std::filesystem::exists(file);
}

// Runs a script in a window (the main window unless named) from a worker
// thread and waits for it: up to 30 s, and not once the probe is told to
// stop (the event loop has ended and nothing posted runs any more).
std::string evaluate(murla::platform::App& app, const std::stop_token& stop, const std::string& body,
                     const std::string& label = "main") {
  if (stop.stop_requested()) return "";
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  const auto posted = app.post_main_thread_task([&app, body, answer, label] {
    auto window = app.window(label);
    if (!window) return answer->set_value("");
    window->evaluate_async(body, [answer](murla::Result<std::string> r) {
      if (!r) std::cerr << "probe: script failed: " << r.error().text << "\n";
      answer->set_value(r ? *r : "");
    });
  });
  if (!posted) return "";
  for (int slice = 0; slice < 300; ++slice) {
    if (future.wait_for(100ms) == std::future_status::ready) return future.get();
    if (stop.stop_requested()) return "";
  }
  std::cerr << "probe: the script in the window " << label << " gave no answer within 30 s\n";
  return "";
}

gboolean answer_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), R"({"ok":true,"value":null})");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// Registers the echo handler on the web view of the window (once per view:
// WebKit refuses a second handler of the same name), from a worker thread.
void add_echo_handler(murla::platform::App& app, const std::stop_token& stop, const std::string& label) {
  auto added = std::make_shared<std::promise<void>>();
  auto future = added->get_future();
  const auto posted = app.post_main_thread_task([&app, label, added] {
    auto window = std::dynamic_pointer_cast<murla::platform::gtk::GtkWindowHandle>(app.window(label));
    if (window && window->view()) {
      WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window->view());
      if (webkit_user_content_manager_register_script_message_handler_with_reply(content, "probeEcho", nullptr)) {
        g_signal_connect(content, "script-message-with-reply-received::probeEcho", G_CALLBACK(answer_echo), nullptr);
      }
    } else {
      std::cerr << "probe: no web view in the window " << label << " for the echo handler\n";
    }
    added->set_value();
  });
  if (!posted) return;
  while (!stop.stop_requested() && future.wait_for(100ms) != std::future_status::ready) {
  }
}

// The waits of step_helpers.js that ran out in a step, on standard error.
void report_waits_run_out(murla::platform::App& app, const std::stop_token& stop, std::size_t step,
                          const std::string& label) {
  const std::string waits = evaluate(
      app, stop, "const waits = window.__probeWaitsRunOut ?? []; window.__probeWaitsRunOut = []; return waits;", label);
  if (!waits.empty() && waits != "[]") {
    std::cerr << "probe: step " << step << " waited 30 s in vain for: " << waits << "\n";
  }
}

}  // namespace

// NOLINTNEXTLINE(readability-function-size): the probe's options and its run, read top to bottom
int main(int argc, char** argv) {
  std::filesystem::path out;
  std::filesystem::path done;
  std::filesystem::path restart_marker;
  std::filesystem::path steps_file;
  std::string steps_window = "main";
  bool crash_at_end = false;
  bool echo = false;
  std::chrono::seconds step_wait(60);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    args.push_back(a);  // the app ignores these; a restart hands them on
    if (a == "--probe-out" && i + 1 < argc) {
      out = argv[++i];
      args.push_back(out.string());
    } else if (a == "--probe-done" && i + 1 < argc) {
      done = argv[++i];
      args.push_back(done.string());
    } else if (a == "--probe-restart" && i + 1 < argc) {
      restart_marker = argv[++i];
      args.push_back(restart_marker.string());
    } else if (a == "--probe-steps" && i + 1 < argc) {
      steps_file = argv[++i];
      args.push_back(steps_file.string());
    } else if (a == "--probe-window" && i + 1 < argc) {
      steps_window = argv[++i];
      args.push_back(steps_window);
    } else if (a == "--probe-crash") {
      crash_at_end = true;
    } else if (a == "--probe-echo") {
      echo = true;
    } else if (a == "--probe-wait" && i + 1 < argc) {
      step_wait = std::chrono::seconds(std::stoi(argv[++i]));
      args.push_back(argv[i]);
    }
  }
  if (out.empty() || done.empty()) {
    std::cerr
        << "usage: murla-desktop-probe --probe-out FILE --probe-done FILE [--probe-restart MARKER | --probe-steps FILE "
           "[--probe-window LABEL] [--probe-echo] [--probe-wait SECONDS] [--probe-crash]] [args]\n";
    return 2;
  }

  auto server = std::make_shared<LoopbackServer>();
  // The worker drives the pages. It ends before the application goes: a
  // quit by signal or from the page ends the event loop while the worker may
  // be waiting, and the teardown hook stops it and waits for it then.
  std::jthread worker;
  murla::StartupHooks hooks;
  hooks.after_setup = [&](murla::platform::App& app) {
    app.add_teardown_hook([&worker] {
      worker.request_stop();
      if (worker.joinable()) worker.join();
    });
    worker = std::jthread([&app, server, out, done, restart_marker, steps_file, steps_window, crash_at_end, echo,
                           step_wait](const std::stop_token& stop) {
      // Wait for the app's page (not the empty document a new view starts
      // with), then probe it.
      const char* ready = "return document.readyState === \"complete\" && location.protocol === \"murla:\";";
      const auto wait_until_loaded = [&app, &stop, ready](const std::string& label) {
        for (int i = 0; i < 1200 && !stop.stop_requested() && evaluate(app, stop, ready, label) != "true"; ++i) {
          std::this_thread::sleep_for(50ms);
        }
      };
      wait_until_loaded("main");
      if (!steps_file.empty()) {
        const auto steps = read_steps(steps_file, steps_window);
        for (std::size_t n = 1; n <= steps.size() && !stop.stop_requested(); ++n) {
          const Step& step = steps[n - 1];
          // Every step waits for its window's page: one that was loaded again
          // (after its web process died) is ready once more.
          wait_until_loaded(step.window);
          if (echo) add_echo_handler(app, stop, step.window);
          const std::string answer = evaluate(app, stop, step.body, step.window);
          if (stop.stop_requested()) return;
          report_waits_run_out(app, stop, n, step.window);
          write_result(out.string() + "." + std::to_string(n), answer);
          if (n < steps.size() && !wait_for_file(done.string() + "." + std::to_string(n), stop, step_wait)) break;
        }
        if (stop.stop_requested()) return;
        write_result(out, "{\"steps\":" + std::to_string(steps.size()) + "}");
        wait_for_file(done, stop);
        if (crash_at_end) {
          // The default action, whatever handler the web engine installed.
          std::signal(SIGSEGV, SIG_DFL);
          std::raise(SIGSEGV);
        }
        app.exit(0);
        return;
      }
      if (!restart_marker.empty()) {
        if (!std::filesystem::exists(restart_marker)) {
          std::ofstream(restart_marker) << ::getpid() << "\n";
          // The page asks for the restart; the command never answers.
          evaluate(app, stop, "setTimeout(() => window.__MURLA__.invoke(\"restart_murla\"), 0); return true;");
          return;
        }
        std::ofstream(out.string() + ".partial") << "{\"restarted\":true,\"pid\":" << ::getpid() << "}\n";
        std::filesystem::rename(out.string() + ".partial", out);
        for (int i = 0; i < 600 && !stop.stop_requested() && !std::filesystem::exists(done); ++i) {
          std::this_thread::sleep_for(50ms);
        }
        app.exit(0);
        return;
      }
      std::string result = evaluate(app, stop, probe_script(server->port()));
      // Then try to leave the app's origin, by a new window and by
      // navigating, and see where the page is after.
      const std::string popup = evaluate(app, stop,
                                         "return window.open(\"http://127.0.0.1:" + std::to_string(server->port()) +
                                             "/popup\") === null ? \"refused\" : \"opened\";");
      evaluate(app, stop,
               "setTimeout(() => location.assign(\"http://127.0.0.1:" + std::to_string(server->port()) +
                   "/navigate\"), 50); return true;");
      std::this_thread::sleep_for(700ms);
      const std::string after_navigation = evaluate(app, stop, "return location.href;");
      std::ofstream(out.string() + ".partial")
          << "{\"page\":" << (result.empty() ? "null" : result) << ",\"popup\":" << (popup.empty() ? "null" : popup)
          << ",\"afterNavigation\":" << (after_navigation.empty() ? "null" : after_navigation)
          << ",\"loopbackRequests\":" << server->requests() << "}\n";
      std::filesystem::rename(out.string() + ".partial", out);
      for (int i = 0; i < 600 && !stop.stop_requested() && !std::filesystem::exists(done); ++i) {
        std::this_thread::sleep_for(50ms);
      }
      app.exit(0);
    });
  };
  return murla::run_application(args, hooks);
}
