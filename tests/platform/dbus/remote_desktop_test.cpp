// The paste keystroke through the RemoteDesktop portal, against the
// stand-in portal of the desktop tests on a private session bus: what it was
// asked for and the keys it was sent.
#include "platform/dbus/remote_desktop_keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "support/temp_dir.h"

namespace murla::platform::dbus {
namespace {

// A session bus of the program's own, for all its tests.
class PrivateSessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  // Waits until the last reference to the bus connection is gone.
  void TearDown() override {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

 private:
  GTestDBus* bus_ = nullptr;
};
[[maybe_unused]] auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// A call on the private bus; its answer (to unref), or null.
GVariant* call(const char* destination, const char* path, const char* interface, const char* method,
               GVariant* parameters, const GVariantType* reply) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters, reply,
                                                 G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  g_object_unref(bus);
  return answer;
}

bool portal_owned() {
  GVariant* answer = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          g_variant_new("(s)", "org.freedesktop.portal.Desktop"), G_VARIANT_TYPE("(b)"));
  gboolean owned = FALSE;
  if (answer != nullptr) {
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
  }
  return owned != FALSE;
}

// The stand-in portal, recording into `log`; gone, and its name with it,
// when the object goes.
class StandinPortal {
 public:
  explicit StandinPortal(const std::filesystem::path& log) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execl("/usr/bin/python3", "python3", MURLA_PORTAL_STANDIN, log.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    pollfd wait{out[0], POLLIN, 0};
    char buffer[64];
    while (said.find("ready") == std::string::npos && ::poll(&wait, 1, 20000) > 0) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    ready_ = said.find("ready") != std::string::npos;
  }
  ~StandinPortal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // The bus lets go of the name once it has seen the connection close.
    for (int i = 0; i < 100 && portal_owned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  StandinPortal(const StandinPortal&) = delete;
  StandinPortal& operator=(const StandinPortal&) = delete;

  bool ready() const { return ready_; }

  // A method of the stand-in's test interface.
  static void control(const char* method, GVariant* parameters = nullptr) {
    GVariant* answer = call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                            "org.murla.test.PortalStandin", method, parameters, nullptr);
    EXPECT_NE(answer, nullptr) << method;
    if (answer != nullptr) g_variant_unref(answer);
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stand-in's log in short: "Method" with what matters of each request.
std::vector<std::string> requests(const std::filesystem::path& log) {
  std::vector<std::string> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const Json r = Json::parse(line);
    std::string text = r["method"].get<std::string>();
    if (text == "CreateSession") text += " " + r["interface"].get<std::string>();
    if (r.contains("key")) text += fmt::format(" {:#x} {}", r["key"].get<int>(), r["state"].get<int>());
    for (const char* option : {"types", "persist_mode", "restore_token"}) {
      if (r.contains(option)) text += std::string(" ") + option + "=" + r[option].dump();
    }
    out.push_back(text);
  }
  return out;
}

constexpr const char* kCreate = "CreateSession org.freedesktop.portal.RemoteDesktop";

class RemoteDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(standin.ready()) << "the stand-in portal did not start (python3-gi)"; }

  murla::testing::TempDir tmp;
  std::filesystem::path log = tmp / "portal.jsonl";
  std::filesystem::path token = tmp / "remote-desktop-token";
  StandinPortal standin{log};
};

TEST_F(RemoteDesktopTest, OneSessionForTheKeyboardAloneTakesEveryChordAsKeysymsAndItsRestoreTokenIsKept) {
  RemoteDesktopKeyboard keyboard(token);
  ASSERT_TRUE(keyboard.available());
  EXPECT_EQ(requests(log), std::vector<std::string>{}) << "the user was asked before a keystroke";
  ASSERT_TRUE(keyboard.press(PasteChord::ControlV));
  ASSERT_TRUE(keyboard.release());
  ASSERT_TRUE(keyboard.press(PasteChord::ControlShiftV));
  ASSERT_TRUE(keyboard.release());
  ASSERT_TRUE(keyboard.press(PasteChord::ShiftInsert));
  ASSERT_TRUE(keyboard.release());
  EXPECT_EQ(requests(log), (std::vector<std::string>{
                               kCreate,
                               "SelectDevices types=1 persist_mode=2",
                               "Start",
                               "NotifyKeyboardKeysym 0xffe3 1",
                               "NotifyKeyboardKeysym 0x76 1",
                               "NotifyKeyboardKeysym 0x76 0",
                               "NotifyKeyboardKeysym 0xffe3 0",
                               "NotifyKeyboardKeysym 0xffe3 1",
                               "NotifyKeyboardKeysym 0xffe1 1",
                               "NotifyKeyboardKeysym 0x76 1",
                               "NotifyKeyboardKeysym 0x76 0",
                               "NotifyKeyboardKeysym 0xffe1 0",
                               "NotifyKeyboardKeysym 0xffe3 0",
                               "NotifyKeyboardKeysym 0xffe1 1",
                               "NotifyKeyboardKeysym 0xff63 1",
                               "NotifyKeyboardKeysym 0xff63 0",
                               "NotifyKeyboardKeysym 0xffe1 0",
                           }));
  EXPECT_EQ(read_text(token), "token-1");
  EXPECT_EQ(std::filesystem::status(token).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(RemoteDesktopTest, TheNextStartRestoresTheSessionWithTheKeptTokenAndKeepsTheNewOne) {
  std::ofstream(token) << "token-7";
  RemoteDesktopKeyboard keyboard(token);
  ASSERT_TRUE(keyboard.ready());
  EXPECT_EQ(requests(log), (std::vector<std::string>{
                               kCreate, R"(SelectDevices types=1 persist_mode=2 restore_token="token-7")", "Start"}));
  EXPECT_EQ(read_text(token), "token-1");
}

TEST_F(RemoteDesktopTest, ARefusalTypesNothingAndIsNotAskedAgain) {
  StandinPortal::control("SetRemoteDesktopAnswer", g_variant_new("(u)", 1U));
  RemoteDesktopKeyboard keyboard(token);
  EXPECT_TRUE(keyboard.available());
  EXPECT_EQ(keyboard.press(PasteChord::ControlV).error().text, "cg_event_source_unavailable");
  EXPECT_FALSE(keyboard.available());
  EXPECT_FALSE(keyboard.ready());
  const auto asked = requests(log);
  ASSERT_EQ(asked.size(), 4U);
  EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 3),
            (std::vector<std::string>{kCreate, "SelectDevices types=1 persist_mode=2", "Start"}));
  EXPECT_EQ(asked[3], "Session.Close");
  EXPECT_FALSE(std::filesystem::exists(token));
}

TEST_F(RemoteDesktopTest, ASessionTheDesktopClosedIsOpenedAgainAtTheNextPaste) {
  RemoteDesktopKeyboard keyboard(token);
  ASSERT_TRUE(keyboard.press(PasteChord::ControlV));
  ASSERT_TRUE(keyboard.release());
  StandinPortal::control("CloseRemoteDesktop");
  ASSERT_TRUE(keyboard.press(PasteChord::ControlV));
  ASSERT_TRUE(keyboard.release());
  const auto asked = requests(log);
  ASSERT_EQ(asked.size(), 15U);
  EXPECT_EQ(std::vector<std::string>(asked.begin() + 7, asked.end()),
            (std::vector<std::string>{"CloseRemoteDesktop", kCreate,
                                      R"(SelectDevices types=1 persist_mode=2 restore_token="token-1")", "Start",
                                      "NotifyKeyboardKeysym 0xffe3 1", "NotifyKeyboardKeysym 0x76 1",
                                      "NotifyKeyboardKeysym 0x76 0", "NotifyKeyboardKeysym 0xffe3 0"}));
  EXPECT_EQ(read_text(token), "token-2");
}

TEST(RemoteDesktopWithoutPortalTest, NothingIsReadyAndNothingIsPressed) {
  ASSERT_FALSE(portal_owned());
  murla::testing::TempDir tmp;
  RemoteDesktopKeyboard keyboard(tmp / "remote-desktop-token");
  EXPECT_FALSE(keyboard.available());
  EXPECT_FALSE(keyboard.ready());
  EXPECT_EQ(keyboard.press(PasteChord::ControlV).error().text, "cg_event_source_unavailable");
  EXPECT_TRUE(keyboard.release());
}

}  // namespace
}  // namespace murla::platform::dbus
