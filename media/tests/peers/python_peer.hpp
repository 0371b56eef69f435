#pragma once

// The independent peers of the interop tests: a Python script started as a
// child process on 127.0.0.1, spoken to in JSON lines on its stdin and stdout.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace veska::media::peers {

inline constexpr const char* k_python = "/usr/bin/python3";

inline bool aiortc_installed() {
  const std::string command = std::string(k_python) + " -c 'import aiortc' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

inline std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// The string value of `key` in one JSON line of the peer (ASCII escapes only).
inline std::optional<std::string> json_field(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\": \"";
  auto at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::string out;
  for (at += marker.size(); at < line.size() && line[at] != '"'; ++at) {
    if (line[at] != '\\' || at + 1 >= line.size()) {
      out += line[at];
      continue;
    }
    const char e = line[++at];
    out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
  }
  return out;
}

inline std::optional<long> json_number(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\": ";
  const auto at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(line.c_str() + at + marker.size(), nullptr, 10);
}

/// The Python peer as a child process with pipes on stdin and stdout.
class PythonPeer {
 public:
  bool start(const std::string& script) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>(k_python), const_cast<char*>(script.c_str()), nullptr};
    const int spawned = posix_spawn(&m_pid, k_python, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_to = in[1];
    m_from = out[0];
    return spawned == 0;
  }
  ~PythonPeer() {
    if (m_to >= 0) close(m_to);
    if (m_from >= 0) close(m_from);
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(m_to, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  /// One line, or nothing after `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (const auto newline = m_buffer.find('\n'); newline != std::string::npos) {
        std::string line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd fd{m_from, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[65536];
      const ssize_t n = read(m_from, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t m_pid = -1;
  int m_to = -1;
  int m_from = -1;
  std::string m_buffer;
};

/// Sends our offer; the peer's answer, or nothing after 15 s.
inline std::optional<std::string> answer_from(PythonPeer& peer, const std::string& offer) {
  peer.send("{\"sdp\": " + json_string(offer) + "}");
  const auto line = peer.read_line(std::chrono::seconds(15));
  return line ? json_field(*line, "sdp") : std::nullopt;
}

/// The samples of the peer's {"pcm": …} line that follows its report
/// (base64 of 16-bit little-endian samples), as floats; none when the line
/// does not come within 10 s or holds no samples.
inline std::vector<float> read_pcm(PythonPeer& peer) {
  std::vector<float> out;
  const auto line = peer.read_line(std::chrono::seconds(10));
  const auto text = line ? json_field(*line, "pcm") : std::nullopt;
  if (!text) return out;
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<unsigned char> bytes;
  unsigned bits = 0;
  int count = 0;
  for (const char c : *text) {
    const int v = value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<unsigned char>((bits >> count) & 0xFF));
    }
  }
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<float>(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8))) / 32768.0F);
  }
  return out;
}

/// Appends the left channel of interleaved stereo `block` to `heard`.
inline void keep_left(std::vector<float>& heard, std::span<const float> block) {
  for (std::size_t i = 0; i < block.size(); i += 2) heard.push_back(block[i]);
}

/// The middle second of `samples` (all when fewer): clear of the silence a
/// receiver plays before a tone arrives and after it stops.
inline std::vector<float> middle_second(const std::vector<float>& samples) {
  if (samples.size() <= 48000) return samples;
  const std::size_t from = (samples.size() - 48000) / 2;
  return {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(from + 48000)};
}

/// Asks the peer to offer; its offer, or nothing after 15 s.
inline std::optional<std::string> offer_from(PythonPeer& peer) {
  peer.send("{\"offer\": true}");
  const auto line = peer.read_line(std::chrono::seconds(15));
  return line ? json_field(*line, "sdp") : std::nullopt;
}

inline void answer_to(PythonPeer& peer, const std::string& answer) {
  peer.send("{\"sdp\": " + json_string(answer) + "}");
}

}  // namespace veska::media::peers
