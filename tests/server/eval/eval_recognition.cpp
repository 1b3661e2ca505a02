// murla-eval-recognition: how well each engine recognises a phrase set,
// streamed through the real server as the app streams (100 ms frames at the
// microphone's pace, then "stop"). For every engine and language it prints
// the word error rate (English) or character error rate (Chinese), the
// real-time factor (decoding time over audio time, from the final's asr_ms)
// and the time from "stop" to the final.
//
// usage: murla-eval-recognition EN_PHRASE_DIR ZH_PHRASE_DIR
// With MURLA_EVAL_ASR_ENDPOINT and MURLA_EVAL_ASR_MODEL (and the key in the
// file MURLA_EVAL_ASR_KEY_FILE) an OpenAI-compatible provider is measured
// beside the built-in engine.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "tests/server/server_harness.h"

namespace {

using namespace murla::testing;
using murla::Json;
using Clock = std::chrono::steady_clock;

struct Phrase {
  std::string text;
  std::vector<std::uint8_t> pcm;
};

std::vector<Phrase> phrase_set(const std::filesystem::path& dir) {
  std::vector<Phrase> out;
  std::ifstream list(dir / "phrases.tsv");
  std::string line;
  while (std::getline(list, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    out.push_back(Phrase{line.substr(tab + 1), wav_pcm(dir / line.substr(0, tab))});
  }
  return out;
}

// The units errors are counted in: lower-case words for English, characters
// (without blanks and punctuation) for Chinese.
std::vector<std::u32string> units(const std::string& text, bool chinese) {
  std::vector<std::u32string> out;
  std::u32string word;
  // Ill-formed bytes count as replacement characters.
  for (char32_t c : murla::code_points(murla::utf8_lossy(text)).value()) {
    const bool cjk = c >= 0x3400 && c <= 0x9fff;
    const bool latin = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'';
    if (chinese && cjk) {
      out.push_back(std::u32string(1, c));
    } else if (latin) {
      word.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
      continue;
    }
    if (!word.empty()) out.push_back(std::move(word));
    word.clear();
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

std::size_t edits(const std::vector<std::u32string>& a, const std::vector<std::u32string>& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

struct Outcome {
  std::string text;
  std::string error;
  double stop_to_final_ms = 0;
  double asr_ms = 0;
};

Outcome recognise(const ServerProcess& server, const std::string& token, const Phrase& phrase,
                  const std::string& language) {
  Outcome outcome;
  auto client = WsClient::connect(server.port(), {"murla.v1", "murla-ticket." + server.ticket(token)});
  if (!client || !client->read_json()) {
    outcome.error = "no connection";
    return outcome;
  }
  client->send_json(Json{{"cmd", "start"}, {"session_id", "eval"}, {"language", language}, {"disable_ai", true}});
  auto next = Clock::now();
  for (std::size_t at = 0; at < phrase.pcm.size(); at += 3200) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(100);
    client->send_binary(
        std::vector<std::uint8_t>(phrase.pcm.begin() + static_cast<long>(at),
                                  phrase.pcm.begin() + static_cast<long>(std::min(phrase.pcm.size(), at + 3200))));
  }
  client->send_json(Json{{"cmd", "stop"}, {"session_id", "eval"}});
  const auto stopped = Clock::now();
  while (auto message = client->read_json(std::chrono::seconds(120))) {
    const std::string type = message->value("type", "");
    if (type == "error") {
      outcome.error = message->value("message", "error");
      return outcome;
    }
    if (type == "final") {
      outcome.stop_to_final_ms = std::chrono::duration<double, std::milli>(Clock::now() - stopped).count();
      outcome.text = message->value("asr_text", "");
      outcome.asr_ms = message->value("asr_ms", 0.0);
      return outcome;
    }
  }
  outcome.error = "no final";
  return outcome;
}

void evaluate(const std::string& engine, const ServerProcess& server, const std::string& token,
              const std::vector<Phrase>& phrases, const std::string& language) {
  const bool chinese = language == "zh";
  std::size_t errors = 0, reference = 0, failed = 0;
  double audio_ms = 0, asr_ms = 0;
  std::vector<double> finals;
  std::string refusal;
  for (const Phrase& phrase : phrases) {
    const Outcome o = recognise(server, token, phrase, language);
    const auto ref = units(phrase.text, chinese);
    reference += ref.size();
    if (!o.error.empty()) {
      ++failed;
      errors += ref.size();
      refusal = o.error;
      std::printf("    [%s] %s -> (%s)\n", language.c_str(), phrase.text.c_str(), o.error.c_str());
      continue;
    }
    errors += edits(ref, units(o.text, chinese));
    audio_ms += static_cast<double>(phrase.pcm.size()) / 32.0;
    asr_ms += o.asr_ms;
    finals.push_back(o.stop_to_final_ms);
    std::printf("    [%s] %s -> %s\n", language.c_str(), phrase.text.c_str(), o.text.c_str());
  }
  std::sort(finals.begin(), finals.end());
  const double rate = reference ? 100.0 * static_cast<double>(errors) / static_cast<double>(reference) : 0;
  if (finals.empty()) {
    std::printf("%-28s %s: not served (%s)\n", engine.c_str(), language.c_str(), refusal.c_str());
    return;
  }
  std::printf(
      "%-28s %s: %s %.1f %% over %zu phrases (%zu failed), real-time factor %.3f, stop to final median %.0f ms max "
      "%.0f ms\n",
      engine.c_str(), language.c_str(), chinese ? "CER" : "WER", rate, phrases.size(), failed,
      audio_ms > 0 ? asr_ms / audio_ms : 0, finals[finals.size() / 2], finals.back());
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception is a fault; std::terminate ends the evaluation
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: murla-eval-recognition EN_PHRASE_DIR ZH_PHRASE_DIR\n");
    return 2;
  }
  const auto english = phrase_set(argv[1]);
  const auto chinese = phrase_set(argv[2]);
  if (english.empty() || chinese.empty()) {
    std::fprintf(stderr, "murla-eval-recognition: the phrase sets are missing\n");
    return 2;
  }
  std::vector<std::pair<std::string, std::unique_ptr<ServerProcess>>> engines;
  engines.emplace_back("built-in PocketSphinx en-us", std::make_unique<ServerProcess>(ServerOptions{
                                                          .recognizer = "pocketsphinx", .create_invite = false}));
  const std::string endpoint = environment("MURLA_EVAL_ASR_ENDPOINT");
  if (!endpoint.empty()) {
    auto server = std::make_unique<ServerProcess>(ServerOptions{.recognizer = "pocketsphinx", .create_invite = false});
    std::string key;
    if (const std::string file = environment("MURLA_EVAL_ASR_KEY_FILE"); !file.empty())
      std::getline(std::ifstream(file), key);
    const HttpReply configured = server->admin("POST", "/api/v1/admin/providers/configure",
                                               Json{{"asr", Json{{"provider", "openai-compatible"},
                                                                 {"endpoint", endpoint},
                                                                 {"model", environment("MURLA_EVAL_ASR_MODEL")},
                                                                 {"api_key", key}}}});
    std::printf("provider %s: configured, test %s\n", endpoint.c_str(),
                configured.json()["asr"].value("last_test_status", "?").c_str());
    engines.emplace_back("provider " + environment("MURLA_EVAL_ASR_MODEL"), std::move(server));
  }
  for (auto& [name, server] : engines) {
    if (!server->started()) {
      std::printf("%-28s did not start\n", name.c_str());
      continue;
    }
    const std::string token = server->enroll();
    std::printf("%s:\n", name.c_str());
    evaluate(name, *server, token, english, "en");
    evaluate(name, *server, token, chinese, "zh");
  }
  return 0;
}
