/*
 * Reads a peer's session description into a Description and writes one back as text. parse makes a
 * single pass over the lines: attributes before the first media line go to the session, later ones
 * to the latest section, through apply_attribute. A second loop then checks the data channel
 * sections and fills their gaps, and those of the other sections, from the session values, so a
 * caller needs to look only at the sections. A list that is too long is mostly clipped, while a
 * malformed value that negotiation depends on fails the whole parse. write puts each rtpmap ahead
 * of its feedback and parameters, the order in which parse can attach them.
 */
#include "rtc/sdp/session_description.hpp"

#include <charconv>

#include "rtc/wire.hpp"

namespace veska::media::rtc::sdp {
namespace {

// The streams an older-form answer announces in its "a=sctpmap": as many as
// the SCTP association opens each way.
constexpr std::uint16_t k_legacy_stream_count = 1024;

// Accepts text only when all of it is a decimal number that fits T: for a std::uint8_t "300",
// "-1", "12x" and "" all fail. On failure out may still have changed, since "12x" stores 12 before
// the end check refuses it.
template <typename T>
bool number(std::string_view text, T& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Pieces past limit are dropped, not joined to the last one: "a b c d" with a limit of 3 gives a,
// b and c. Empty pieces are kept, so "a/" gives "a" and "", and empty text gives one empty piece.
// The views point into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator, std::size_t limit) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= text.size() && parts.size() < limit) {
    const std::size_t end = text.find(separator, at);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(at));
      break;
    }
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// One attribute line applied to a media section or the session.
std::expected<void, std::string> apply_attribute(std::string_view name, std::string_view value, Media* media,
                                                 Description& description) {
  // These four attributes may stand at either level, so the references pick the target once and
  // the branches below serve both.
  std::string& ufrag = media != nullptr ? media->ufrag : description.ufrag;
  std::string& pwd = media != nullptr ? media->pwd : description.pwd;
  std::string& fingerprint = media != nullptr ? media->fingerprint : description.fingerprint;
  std::optional<Setup>& setup = media != nullptr ? media->setup : description.setup;
  if (name == "ice-ufrag") {
    if (value.size() < 4 || value.size() > 256) return std::unexpected("SDP ICE username fragment of a bad length");
    ufrag = value;
  } else if (name == "ice-pwd") {
    if (value.size() < 22 || value.size() > 256) return std::unexpected("SDP ICE password of a bad length");
    pwd = value;
  } else if (name == "fingerprint") {
    const auto space = value.find(' ');
    if (space == std::string_view::npos) return std::unexpected("SDP fingerprint without a hash name");
    // Other hash names are passed over without an error, because a peer may list several
    // fingerprints. A sha-256 value is 32 bytes as two hex digits each with 31 colons between
    // them: 64 + 31 = 95 characters.
    if (wire::ascii_iequal(value.substr(0, space), "sha-256")) {
      const auto hex = value.substr(space + 1);
      if (hex.size() != 95) return std::unexpected("SDP sha-256 fingerprint of a bad length");
      fingerprint = hex;
    }
  } else if (name == "setup") {
    if (value == "actpass") {
      setup = Setup::ActPass;
    } else if (value == "active") {
      setup = Setup::Active;
    } else if (value == "passive") {
      setup = Setup::Passive;
    } else {
      return std::unexpected("SDP setup role unknown");
    }
  } else if (media == nullptr) {
    // Any other attribute at session level is ignored. This return also guarantees that media is
    // not null in the branches that follow.
    return {};
  } else if (name == "mid") {
    if (value.empty() || value.size() > 16) return std::unexpected("SDP media id of a bad length");
    media->mid = value;
  } else if (name == "sendrecv") {
    media->direction = Direction::SendRecv;
  } else if (name == "sendonly") {
    media->direction = Direction::SendOnly;
  } else if (name == "recvonly") {
    media->direction = Direction::RecvOnly;
  } else if (name == "inactive") {
    media->direction = Direction::Inactive;
  } else if (name == "rtcp-mux") {
    media->rtcp_mux = true;
  } else if (name == "candidate") {
    // Candidates past the 64th, those that don't parse and those for a component other than 1 are
    // skipped; none of them fails the description.
    if (media->candidates.size() < 64) {
      if (auto candidate = Candidate::parse(value); candidate && candidate->component == 1) {
        media->candidates.push_back(*candidate);
      }
    }
  } else if (name == "rtpmap") {
    const auto space = value.find(' ');
    std::uint8_t pt = 0;
    // A payload type has seven bits. "200" fits the std::uint8_t and is stopped by the range
    // check, while "300" already fails in number.
    if (space == std::string_view::npos || !number(value.substr(0, space), pt) || pt > 127) {
      return std::unexpected("SDP rtpmap malformed");
    }
    // "111 opus/48000/2" yields type 111, clock rate 48000 and 2 channels. With "0 PCMU/8000"
    // there is no third part, and channels keeps its default of 1.
    const auto parts = split(value.substr(space + 1), '/', 4);
    Format format;
    format.payload_type = pt;
    if (parts.size() < 2 || parts[0].size() > 32 || !number(parts[1], format.clock_rate)) {
      return std::unexpected("SDP rtpmap malformed");
    }
    format.name = parts[0];
    if (parts.size() > 2 && !number(parts[2], format.channels)) return std::unexpected("SDP rtpmap malformed");
    // The first mapping of a payload type wins. A repeat is dropped, so parameters and feedback
    // already attached to the format survive.
    for (auto& existing : media->formats) {
      if (existing.payload_type == pt) return {};
    }
    if (media->formats.size() < 64) media->formats.push_back(format);
  } else if (name == "fmtp") {
    const auto space = value.find(' ');
    std::uint8_t pt = 0;
    // Unlike a bad rtpmap, a malformed fmtp is only ignored. Parameters attach to a format that an
    // rtpmap has already created, and are cut at 512 characters.
    if (space == std::string_view::npos || !number(value.substr(0, space), pt)) return {};
    for (auto& format : media->formats) {
      if (format.payload_type == pt) format.fmtp = value.substr(space + 1, 512);
    }
  } else if (name == "rtcp-fb") {
    const auto space = value.find(' ');
    const auto target = value.substr(0, space);
    const auto feedback = space == std::string_view::npos ? std::string_view{} : value.substr(space + 1);
    std::uint8_t pt = 0;
    // "*" adds the feedback to every format mapped so far in this section; a number adds it to the
    // one format with that type. Values past k_max_feedback are dropped without an error.
    const bool every = target == "*";
    if (!every && (!number(target, pt) || pt > 127)) return std::unexpected("SDP rtcp-fb malformed");
    if (feedback.empty() || feedback.size() > 32) return std::unexpected("SDP rtcp-fb malformed");
    for (auto& format : media->formats) {
      if ((every || format.payload_type == pt) && format.feedback.size() < k_max_feedback) {
        format.feedback.emplace_back(feedback);
      }
    }
  } else if (name == "sctp-port") {
    std::uint16_t port = 0;
    if (!number(value, port) || port == 0) return std::unexpected("SDP sctp-port malformed");
    media->sctp_port = port;
  } else if (name == "sctpmap") {
    // Only the older form's section names its SCTP port this way, and only
    // the port its media line lists counts.
    if (media->protocol != k_legacy_data_channel_protocol) return {};
    const auto parts = split(value, ' ', 3);
    std::uint16_t port = 0;
    if (parts.size() < 2 || !number(parts[0], port) || port == 0) return std::unexpected("SDP sctpmap malformed");
    // The media line was read before its attributes, so legacy_format_port is already set if it is
    // going to be. A map for another port leaves sctp_port empty, and parse then refuses the
    // section unless its media port is 0.
    if (parts[1] == "webrtc-datachannel" && media->legacy_format_port == port) media->sctp_port = port;
  } else if (name == "max-message-size") {
    std::uint32_t size = 0;
    if (!number(value, size)) return std::unexpected("SDP max-message-size malformed");
    media->max_message_size = size;
  } else if (name == "extmap") {
    // "<id>[/<direction>] <uri> [<attributes>]": only the audio level is read;
    // ids past the one-byte header form's 14 are not.
    const auto space = value.find(' ');
    if (space == std::string_view::npos) return {};
    const auto id_text = value.substr(0, std::min(space, value.find('/')));
    auto uri = value.substr(space + 1);
    uri = uri.substr(0, uri.find(' '));
    std::uint8_t id = 0;
    if (uri == k_audio_level_uri && number(id_text, id) && id >= 1 && id <= 14) media->audio_level_id = id;
  } else if (name == "ssrc") {
    const auto space = value.find(' ');
    std::uint32_t ssrc = 0;
    // A peer commonly sends several lines for one SSRC, each with a different attribute, so
    // repeats are filtered out. Unreadable numbers and SSRCs past the sixteenth are ignored.
    if (number(value.substr(0, space), ssrc) && media->ssrcs.size() < 16) {
      bool known = false;
      for (auto s : media->ssrcs) known = known || s == ssrc;
      if (!known) media->ssrcs.push_back(ssrc);
    }
  }
  // Unknown attributes end here as a success, so a peer may use extensions that this stack doesn't
  // read.
  return {};
}

}  // namespace

// Stops at the first error and returns only its message, never a partly filled Description. The
// limits on bytes, lines and sections bound the work before the text is trusted to be well formed.
std::expected<Description, std::string> parse(std::string_view text) {
  if (text.empty() || text.size() > k_max_bytes) return std::unexpected("SDP of a bad size");
  Description description;
  Media* media = nullptr;
  std::size_t at = 0;
  std::size_t lines = 0;
  bool first = true;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // The last line may lack its newline. at then moves one past the end of the text, which stops
    // the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // Both CRLF and a bare LF end a line. Blank lines are skipped before the count, so they don't
    // use up k_max_lines.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (++lines > k_max_lines) return std::unexpected("SDP has too many lines");
    if (line.size() < 2 || line[1] != '=') return std::unexpected("SDP line without a type");
    // One trailing CR is already gone, so any CR found here is inside the line or doubled at its
    // end.
    if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos) {
      return std::unexpected("SDP line with a control character");
    }
    const char type = line[0];
    const std::string_view value = line.substr(2);
    if (first) {
      if (line != "v=0") return std::unexpected("SDP does not start with v=0");
      first = false;
      continue;
    }
    if (type == 'o') {
      const auto parts = split(value, ' ', 3);
      // In "- 4611 2 IN IP4 ..." the second part is the session id. An id that is no number is
      // tolerated and doesn't fail the parse.
      if (parts.size() >= 2) (void)number(parts[1], description.session_id);
    } else if (type == 'm') {
      if (description.media.size() >= k_max_media) return std::unexpected("SDP has too many media sections");
      const auto parts = split(value, ' ', 64);
      if (parts.size() < 3) return std::unexpected("SDP media line malformed");
      Media next;
      next.kind = parts[0];
      std::string_view port = parts[1];
      // The port may carry a count, as in "9/2"; only the 9 is kept.
      if (const auto slash = port.find('/'); slash != std::string_view::npos) port = port.substr(0, slash);
      if (!number(port, next.port)) return std::unexpected("SDP media port malformed");
      next.protocol = parts[2];
      // Formats that are no payload type are skipped: "webrtc-datachannel" is no number, and
      // "5000" overflows the std::uint8_t. For the older data channel form, the block below reads
      // that same "5000" again as a 16-bit port.
      for (std::size_t i = 3; i < parts.size(); ++i) {
        std::uint8_t pt = 0;
        if (number(parts[i], pt) && pt < 128) next.payload_types.push_back(pt);
      }
      if (next.protocol == k_legacy_data_channel_protocol && parts.size() > 3) {
        std::uint16_t port = 0;
        if (number(parts[3], port) && port != 0) next.legacy_format_port = port;
      }
      description.media.push_back(std::move(next));
      // push_back may move the sections to new storage, so the pointer is taken afresh after each
      // one; an earlier pointer would dangle.
      media = &description.media.back();
    } else if (type == 'a') {
      // Only the first colon splits, which leaves the colons within a fingerprint alone. A flag
      // such as "rtcp-mux" has none: the whole value is the name and the attribute is empty.
      const auto colon = value.find(':');
      const auto name = value.substr(0, colon);
      const auto attribute = colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
      if (auto applied = apply_attribute(name, attribute, media, description); !applied) {
        return std::unexpected(applied.error());
      }
    }
  }
  // Still set when the text held nothing but blank lines, such as "\r\n".
  if (first) return std::unexpected("SDP does not start with v=0");
  for (auto& m : description.media) {
    // This has to wait for the end of the text, since the port attribute may stand anywhere in its
    // section. A section with media port 0 is rejected or disabled and needs no SCTP port.
    if (m.protocol == k_data_channel_protocol && m.port != 0 && !m.sctp_port) {
      return std::unexpected("SDP data channel section without a=sctp-port");
    }
    if (m.protocol == k_legacy_data_channel_protocol && m.port != 0 && !m.sctp_port) {
      return std::unexpected("SDP data channel section without a=sctpmap for its port");
    }
    if (m.ufrag.empty()) m.ufrag = description.ufrag;
    if (m.pwd.empty()) m.pwd = description.pwd;
    if (m.fingerprint.empty()) m.fingerprint = description.fingerprint;
    if (!m.setup) m.setup = description.setup;
  }
  return description;
}

// Writes every section in full, with its own credentials, fingerprint and role. Session-level
// ufrag, pwd, fingerprint and setup are not written, so the caller must have them in each Media.
std::string write(const Description& description, std::string_view cname) {
  // Both tables are indexed by the enum's numeric value, so their order must follow Setup and
  // Direction in the header.
  static constexpr const char* k_setup[] = {"actpass", "active", "passive"};
  static constexpr const char* k_direction[] = {"sendrecv", "sendonly", "recvonly", "inactive"};
  std::string out;
  out.reserve(1024);
  out += "v=0\r\n";
  out += "o=- " + std::to_string(description.session_id) + " 2 IN IP4 127.0.0.1\r\n";
  out += "s=-\r\nt=0 0\r\n";
  if (!description.media.empty()) {
    // All sections join one group and so share one transport. The mids listed here must match the
    // a=mid lines written below.
    out += "a=group:BUNDLE";
    for (const auto& m : description.media) out += " " + m.mid;
    out += "\r\n";
  }
  out += "a=msid-semantic:WMS *\r\n";
  for (const auto& m : description.media) {
    out += "m=" + m.kind + " " + std::to_string(m.port) + " " + m.protocol;
    // A section takes one of three shapes: the older data channel with the port number on its
    // media line, the current one with a fixed word there and the port in a=sctp-port, or RTP with
    // its payload types.
    const bool legacy = m.sctp_port && m.protocol == k_legacy_data_channel_protocol;
    if (legacy) {
      out += " " + std::to_string(*m.sctp_port);
    } else if (m.sctp_port) {
      out += " webrtc-datachannel";
    } else {
      for (const auto pt : m.payload_types) out += " " + std::to_string(pt);
    }
    // The zero address and port 9 are placeholders, as is usual with ICE; the usable addresses are
    // in the candidate lines.
    out += "\r\nc=IN IP4 0.0.0.0\r\n";
    out += "a=rtcp:9 IN IP4 0.0.0.0\r\n";
    out += "a=ice-ufrag:" + m.ufrag + "\r\n";
    out += "a=ice-pwd:" + m.pwd + "\r\n";
    out += "a=fingerprint:sha-256 " + m.fingerprint + "\r\n";
    // A role left unset is written as actpass, which leaves the choice to the other side.
    out += std::string("a=setup:") + k_setup[static_cast<int>(m.setup.value_or(Setup::ActPass))] + "\r\n";
    out += "a=mid:" + m.mid + "\r\n";
    out += std::string("a=") + k_direction[static_cast<int>(m.direction)] + "\r\n";
    if (legacy) {
      out += "a=sctpmap:" + std::to_string(*m.sctp_port) + " webrtc-datachannel " +
             std::to_string(k_legacy_stream_count) + "\r\n";
      if (m.max_message_size) out += "a=max-message-size:" + std::to_string(*m.max_message_size) + "\r\n";
    } else if (m.sctp_port) {
      out += "a=sctp-port:" + std::to_string(*m.sctp_port) + "\r\n";
      if (m.max_message_size) out += "a=max-message-size:" + std::to_string(*m.max_message_size) + "\r\n";
    } else {
      out += "a=rtcp-mux\r\n";
    }
    for (const auto& f : m.formats) {
      out += "a=rtpmap:" + std::to_string(f.payload_type) + " " + f.name + "/" + std::to_string(f.clock_rate);
      // A single channel is left out, and parse assumes 1 when the part is absent, so the value
      // survives a round trip.
      if (f.channels > 1) out += "/" + std::to_string(f.channels);
      out += "\r\n";
      for (const auto& feedback : f.feedback) {
        out += "a=rtcp-fb:" + std::to_string(f.payload_type) + " " + feedback + "\r\n";
      }
      if (!f.fmtp.empty()) out += "a=fmtp:" + std::to_string(f.payload_type) + " " + f.fmtp + "\r\n";
    }
    if (m.audio_level_id) {
      out += "a=extmap:" + std::to_string(*m.audio_level_id) + " " + std::string(k_audio_level_uri) + "\r\n";
    }
    if (!m.fid_group.empty()) {
      out += "a=ssrc-group:FID";
      for (const auto ssrc : m.fid_group) out += " " + std::to_string(ssrc);
      out += "\r\n";
    }
    for (const auto ssrc : m.ssrcs) out += "a=ssrc:" + std::to_string(ssrc) + " cname:" + std::string(cname) + "\r\n";
    for (const auto& c : m.candidates) out += "a=candidate:" + c.to_sdp() + "\r\n";
    // Tells the peer that the list is complete and no further candidates will follow separately.
    out += "a=end-of-candidates\r\n";
  }
  return out;
}

}  // namespace veska::media::rtc::sdp
