#pragma once

/// How a person's running program or game shows beside them: a sentence
/// ("Играет в …", "Работает в …"), a compact pill with the abbreviation, or
/// an icon-only pill; each with the program's icon and a tooltip of the
/// name and how long it has run.

#include <cstdint>

#include "veska/desktop/chat_preview/chat_rules/activity_lookups.hpp"
#include "veska/quirn/element.hpp"

namespace veska::desktop::activity {

/// The sentence form, plain 12 px text.
inline constexpr std::uint8_t k_activity_sentence = 0;
/// The pill with the abbreviation (else the name).
inline constexpr std::uint8_t k_activity_pill = 1;
/// The pill with the icon alone (this and every higher variant).
inline constexpr std::uint8_t k_activity_icon_pill = 2;

/// The text a variant shows: the sentence for 0, the abbreviation or the
/// name for 1, none from 2 on.
[[nodiscard]] std::string activity_line_text(const chat_preview::chat_rules::ShownActivity& activity,
                                             std::uint8_t variant);

/// The element of `activity` with id `id`; `now_ms` (wall clock, ms since
/// the Unix epoch) dates the tooltip's running time.
[[nodiscard]] quirn::AnyElement activity_status_line(const chat_preview::chat_rules::ShownActivity& activity,
                                                     quirn::ElementId id, std::uint8_t variant, std::int64_t now_ms);

}  // namespace veska::desktop::activity
