#pragma once

// The dark theme's colours that several surfaces share, as 8-bit RGB
// (opaque), for `quirn::rgb` and `quirn::rgb_alpha`. A colour only one
// surface uses stays in that surface's file, and so does a colour that only
// happens to equal one of these (the connection levels' scale, the reaction
// bursts, two-tone pills).

#include <cstdint>

namespace veska::desktop::theme {

/// The accent: links, voice and selection marks, accent buttons and icons.
inline constexpr std::uint32_t k_accent = 0x4A9FD8;
/// Secondary text: times, placeholders, disabled rows, quiet icons.
inline constexpr std::uint32_t k_secondary_text = 0x8B8D94;
/// Muted text: captions, hints, soft icons.
inline constexpr std::uint32_t k_muted_text = 0xB8BAC0;
/// Alerts: errors, destructive actions, a draft's mark, the recording dot.
inline constexpr std::uint32_t k_alert = 0xFF4444;
/// The window's own background.
inline constexpr std::uint32_t k_base = 0x0B0D12;
/// A chat pane, and the pages and side panels that take its place.
inline constexpr std::uint32_t k_pane = 0x10131A;
/// Panels, bars, menus and cards.
inline constexpr std::uint32_t k_panel = 0x111318;
/// One step above the panels: popups, docked panels, buttons on a panel,
/// hovered and aimed-at rows, and the lines and borders drawn on a panel.
inline constexpr std::uint32_t k_raised = 0x161821;
/// The keyboard focus: the focused row or button.
inline constexpr std::uint32_t k_focus = 0x2F6CA4;
/// The dimmed backdrop under a modal dialog.
inline constexpr std::uint32_t k_backdrop = 0x0B0E14;
/// The conversation list and search side panels' background, and what sits
/// on it.
inline constexpr std::uint32_t k_sidebar = 0x181311;
/// Muted text on the side panels.
inline constexpr std::uint32_t k_sidebar_muted_text = 0x948D8B;
/// The message bubbles: the user's own and the other side's.
inline constexpr std::uint32_t k_own_bubble = 0x2A6299;
inline constexpr std::uint32_t k_peer_bubble = 0x182533;

}  // namespace veska::desktop::theme
