#include "veska/desktop/chat_preview/account_files/outbox.hpp"

namespace veska::desktop {

const json::RecordDesc& Queued::json_record() {
  static const json::RecordDesc desc("Queued", {
      json::required("conversation", &Queued::conversation),
      json::required("key", &Queued::key),
      json::required("content", &Queued::content),
      // Defaulted rather than optional: an array of three elements is a
      // complete entry.
      json::defaulted("reply", &Queued::reply),
      json::defaulted("attachments", &Queued::attachments),
      json::defaulted("link_preview", &Queued::link_preview),
      json::defaulted("silent", &Queued::silent),
      json::defaulted("extras", &Queued::extras),
      json::defaulted("rejected", &Queued::rejected),
  });
  return desc;
}

bool Queued::deserialize_queue(json::TextReader& reader, std::deque<Queued>& out) {
  return json::deserialize(reader, out);
}

void Queued::serialize_queue(json::Writer& writer, std::span<const Queued> entries) {
  for (const auto& entry : entries) json::serialize(writer, entry);
}

const json::RecordDesc& Mailbox::json_record() {
  static const json::RecordDesc desc("Mailbox", {
      json::defaulted("queue", &Mailbox::queue),
      json::defaulted("pages", &Mailbox::pages),
      json::defaulted("cleared", &Mailbox::cleared),
  });
  return desc;
}

bool Mailbox::deserialize_pages(json::TextReader& reader, std::deque<std::pair<DmKey, HistoryPage>>& out) {
  return json::deserialize(reader, out);
}

bool Mailbox::deserialize_cleared(json::TextReader& reader, std::vector<std::pair<DmKey, Position>>& out) {
  return json::deserialize(reader, out);
}

std::expected<Mailbox, json::ReadError> Mailbox::deserialize(std::string_view text) {
  return json::deserialize<Mailbox>(text);
}

std::string Mailbox::serialize() const { return json::serialize(*this); }

}  // namespace veska::desktop
