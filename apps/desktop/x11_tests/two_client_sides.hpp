#pragma once

// The rig of the runs between two client processes: the parent test spawns
// its own program twice, each copy running one DISABLED_ case as one side
// (in its own process group, its output in a log in the shared folder); the
// two sides meet through small marker files "<role>-<what>" in that folder,
// and a side that failed leaves "<role>-failed", on which the parent stops
// the other too instead of waiting out its limits.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/testing/side_processes.hpp"
#include "x11_online_chat.hpp"

namespace veska::desktop::chat_preview::x11_testing {

using veska::testing::Child;
using veska::testing::env_or_empty;
using veska::testing::Meeting;
using veska::testing::read_file;
using veska::testing::SideLaunch;
using veska::testing::spawn_side;
using veska::testing::wait_for_marker;
using veska::testing::wait_for_sides;
using veska::testing::write_file;

// ---------------------------------------------------------------- one side

/// One side: the fixture's window against its kit, and the marker files
/// shared with the other side.
struct TwoClientSide {
  OnlineChatOnX11 chat;
  std::filesystem::path meeting;
  std::string role;

  void mark(std::string_view what, std::string_view text = {}) {
    write_file(meeting / (role + "-" + std::string(what)), text);
  }
  /// Keeps the window's loop running until the other side wrote `what`.
  [[nodiscard]] bool met(std::string_view other, std::string_view what,
                         std::chrono::seconds limit = std::chrono::seconds(60)) {
    const std::filesystem::path marker = meeting / (std::string(other) + "-" + std::string(what));
    return desktop::testing::run_loop_until(*chat.platform, std::string(other) + " " + std::string(what), limit,
                                            [&] { return std::filesystem::exists(marker); });
  }
  /// Keeps the window's loop running until a drawn frame shows `done`.
  [[nodiscard]] bool until(std::string_view what, std::chrono::seconds limit, auto done) {
    return desktop::testing::run_loop_until(*chat.platform, what, limit,
                                            [&] { return !chat.window->is_dirty() && done(); });
  }
  /// The chat whose title is `title`, once listed.
  [[nodiscard]] std::optional<std::size_t> chat_titled(std::string_view title) const {
    const auto& chats = chat.root().chats;
    for (std::size_t i = 0; i < chats.size(); ++i) {
      if (chats[i].title == title) return i;
    }
    return std::nullopt;
  }
};

/// A spawned side's role, its meeting and (when the parent gave one) its
/// kit, from the environment variables `<prefix>_SIDE`, `_MEETING`,
/// `_ORIGIN` and `_CA`.
inline void read_side_environment(TwoClientSide& side, const std::string& prefix) {
  side.role = env_or_empty((prefix + "_SIDE").c_str());
  side.meeting = env_or_empty((prefix + "_MEETING").c_str());
  if (const std::string origin = env_or_empty((prefix + "_ORIGIN").c_str()); !origin.empty()) {
    side.chat.kit_origin = origin;
    side.chat.kit_ca_pem = read_file(env_or_empty((prefix + "_CA").c_str()));
  }
}

/// However a side stops, a failure is told to the other side.
struct TellFailure {
  TwoClientSide& side;
  ~TellFailure() {
    if (::testing::Test::HasFailure()) side.mark("failed");
  }
};

// ---------------------------------------------------------------- the parent

/// What `read_side_environment` reads: the role and the meeting, and with
/// `kit` its origin and its certificate authority (written to the meeting).
inline std::vector<std::string> side_environment(const std::string& prefix, const std::string& role,
                                                 const std::filesystem::path& meeting,
                                                 const LoopbackServer* kit = nullptr) {
  std::vector<std::string> environment{prefix + "_SIDE=" + role, prefix + "_MEETING=" + meeting.string()};
  if (kit != nullptr) {
    const std::filesystem::path ca = meeting / ("ca-" + role + ".pem");
    write_file(ca, kit->ca_pem());
    environment.push_back(prefix + "_ORIGIN=" + kit->base_url() + "/");
    environment.push_back(prefix + "_CA=" + ca.string());
  }
  return environment;
}

}  // namespace veska::desktop::chat_preview::x11_testing
