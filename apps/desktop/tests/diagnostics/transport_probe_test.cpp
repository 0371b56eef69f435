// The probe window's local transport check: its record from a loopback run's
// result, and one real run of the two peers on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "diagnostics/probe/worker/transport_probe.hpp"

namespace veska::desktop::diagnostics::probe {
namespace {

// Turns a loopback run's outcome into "key=literal" strings, so that one comparison covers the
// names, order and values of the record's members. The first test feeds made-up results through
// the conversion and checks them exactly; the second runs the real peers and checks only what
// holds from run to run. A record of another shape gives an empty list.
std::vector<std::string> result_members(const ProbeFinished& finished) {
  std::vector<std::string> members;
  if (finished.record.size() != 2 || !finished.record[1].is_object) return members;
  for (const ProbeRecordMember& member : finished.record[1].object) members.push_back(member.key + "=" + member.literal);
  return members;
}

TEST(TransportProbe, TheRecordKeepsItsMembersInOrderAndWritesAnUnmeasuredLevelAsNull) {
  media::probe::LoopbackProbeResult run;
  run.elapsed_ms = 1234;
  run.frames_sent_each = 50;
  run.frames_received_a = 49;
  run.frames_received_b = 50;
  run.decoded_rms_a = 0.25;
  // JSON has no NaN, so this level must come out as null while its neighbour stays 0.25.
  run.decoded_rms_b = std::numeric_limits<double>::quiet_NaN();
  run.transmitted_bytes = 9000;
  const ProbeOutcome outcome = transport_outcome(run);
  // Stops the test here on a failure outcome, since std::get would throw on the wrong alternative.
  ASSERT_TRUE(std::holds_alternative<ProbeFinished>(outcome));
  const ProbeFinished& finished = std::get<ProbeFinished>(outcome);
  EXPECT_EQ(finished.summary, "Два WebRTC-узла: получено 49 / 50 кадров Opus. Внешний сервер не использовался.");
  // Literals are already JSON text, hence the quotes inside the string.
  EXPECT_EQ(finished.record[0].literal, "\"transport\"");
  EXPECT_EQ(result_members(finished),
            (std::vector<std::string>{"both_connected=true", "frames_sent_each=50", "frames_received_a=49",
                                      "frames_received_b=50", "decoded_rms_a=0.25", "decoded_rms_b=null",
                                      "transmitted_bytes=9000", "deliberately_dropped_packets=0", "elapsed_ms=1234"}));

  // The error text must reach the failed outcome unchanged.
  const ProbeOutcome failed = transport_outcome(std::unexpected(std::string("Узлы не соединились")));
  ASSERT_TRUE(std::holds_alternative<ProbeFailed>(failed));
  EXPECT_EQ(std::get<ProbeFailed>(failed).text, "Узлы не соединились");
}

TEST(TransportProbe, TwoRealPeersOnTheLoopbackExchangeTheirFrames) {
  const std::atomic<bool> cancel{false};
  const ProbeOutcome outcome = run_transport_probe(cancel);
  // The message is evaluated only when the assertion fails, so reading the failure text does no
  // harm after a finished run.
  ASSERT_TRUE(std::holds_alternative<ProbeFinished>(outcome)) << std::get<ProbeFailed>(outcome).text;
  const std::vector<std::string> members = result_members(std::get<ProbeFinished>(outcome));
  // Must stop the test on a mismatch, because the checks below index into the list.
  ASSERT_EQ(members.size(), 9u);
  EXPECT_EQ(members[1], "frames_sent_each=50");
  // Received counts are only required to be nonzero, so a run that loses some frames still passes.
  EXPECT_NE(members[2], "frames_received_a=0");
  EXPECT_NE(members[3], "frames_received_b=0");
}

}  // namespace
}  // namespace veska::desktop::diagnostics::probe
