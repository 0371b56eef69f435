// The voice players: the player inside a bubble and the draft's preview
// (`render_voice_waveform`), and the player bar with its speed menu and
// volume popup.

#include <algorithm>
#include <cmath>

#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"
#include "veska/desktop/chat_preview/message_list/attachments.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/quirn/view.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::chat_preview {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::rgb;
using quirn::rgb_alpha;
using quirn::text;
using voice_messages::VoicePopupKind;
using voice_messages::VoicePopupPart;
using voice_messages::VoiceTrack;
using voice_messages::VoiceTrackKind;

constexpr std::uint32_t k_play_round = 0x3475AE;
constexpr std::uint32_t k_white = 0xFFFFFF;

AnyElement voice_icon(std::string_view path, float size, std::uint32_t colour) {
  return AnyElement(quirn::svg().path(std::string(path)).size(size).flex_none().text_color(rgb(colour)));
}

/// A click running `step` on the view.
template <typename F>
quirn::Div& on_view_click(quirn::Div& element, ViewContext& cx, F step) {
  // The click comes long after the render that built the element, so `step` is moved into the
  // handler and must own whatever it captures.
  return element.on_click(cx.listener([step = std::move(step)](ChatPreview& view, const quirn::ClickEvent&, ViewContext& vcx) {
    step(view, vcx);
  }));
}

/// The player's small icon button.
quirn::Div voice_icon_button(std::string id, std::string label, AnyElement icon, bool disabled) {
  // Disabling changes the look and withdraws the accessibility click, but no handler is attached
  // or blocked here. Callers add the click themselves and must leave it off for a disabled button.
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = std::move(label);
  if (!disabled) node.actions = {quirn::AccessibilityAction::Click};
  auto button = div()
                    .id(std::move(id))
                    .accessibility(std::move(node))
                    .w(24)
                    .h(26)
                    .flex_none()
                    .rounded(8)
                    .flex()
                    .items_center()
                    .justify_center()
                    .text_size(12)
                    .line_height_px(16)
                    .text_color(rgb(disabled ? theme::k_secondary_text : theme::k_muted_text));
  if (disabled) {
    button.opacity(0.42F);
  } else {
    button.cursor_pointer()
        .hover([](quirn::StyleEdit& s) { s.text_color(rgb(k_white)).bg(rgb_alpha(k_white, 0.06F)); })
        .active([](quirn::StyleEdit& s) { s.bg(rgb_alpha(k_white, 0.10F)); });
  }
  button.child(std::move(icon));
  return button;
}

/// The laid-out bounds of a seek slider, for its pointer handlers.
struct SliderBounds {
  float x = 0, y = 0, width = 0, height = 0;
};

/// Wraps `child` into the seek slider of the current playback.
AnyElement voice_seek_slider(std::string id, float fraction, AnyElement child, ViewContext& cx) {
  // Shared between the canvas below, which writes the bounds once they are laid out, and the
  // pointer handlers, which read them later. A plain local would be gone by then.
  auto bounds = std::make_shared<SliderBounds>();
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Slider;
  node.name = "Перемотка голосового";
  // Assistive tools see the position as 0 to 100, so a fraction of 0.25 is reported as 25; the
  // SetValue handler divides by 100 to get back.
  node.range = quirn::NumericRange{0, 100, static_cast<double>(fraction) * 100.0, 5.0};
  node.actions = {quirn::AccessibilityAction::SetValue};
  auto weak = cx.weak_entity();
  auto seek_at = [weak, bounds](float x, quirn::ElementContext& ecx) {
    // The width is zero until the first layout, and the division below needs a real one. With the
    // slider at x 100 and 200 wide, a pointer at 150 seeks to 0.25.
    if (bounds->width <= 0) return;
    const float at = (x - bounds->x) / bounds->width;
    forward_to_view(weak, ecx.app(),
                    [&](ChatPreview& view, ViewContext& vcx) { voice_messages::seek_voice_player(view, at, vcx); });
  };
  // As wide as its place: in the bar's overlay nothing else would give it a width.
  // A focus stop of its own, so Home, End and the arrows reach it.
  auto slider = div().id(std::move(id)).focusable().accessibility(std::move(node)).relative_pos().w_full().cursor_pointer()
                    .active([](quirn::StyleEdit& s) { s.bg(rgb_alpha(k_white, 0.10F)); });
  slider.on_mouse_down(quirn::MouseButton::Left, [seek_at](const quirn::MouseDownEvent& event, quirn::ElementContext& ecx) {
    seek_at(event.position.x, ecx);
    // The slider has used the press, so the elements around it shouldn't react to it as well.
    ecx.stop_propagation();
  });
  slider.on_mouse_move([seek_at](const quirn::MouseMoveEvent& event, quirn::ElementContext& ecx) {
    // Dragging keeps no state of its own: any move with the left button down seeks, and a plain
    // hover passes by.
    if (event.pressed_button == quirn::MouseButton::Left) seek_at(event.position.x, ecx);
  });
  // `fraction` is the position at this render, so arrow keys step from what was last drawn. Only a
  // key that `voice_seek_key` takes is stopped; the rest travel on to outer handlers, such as the
  // bar's Escape.
  slider.on_key_down([weak, fraction](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    if (control.element_context() == nullptr) return;
    // Filled in by reference from inside the callback, and left false if the callback doesn't run,
    // which lets the key pass on.
    bool taken = false;
    forward_to_view(weak, control.element_context()->app(), [&](ChatPreview& view, ViewContext& vcx) {
      taken = voice_seek_key(view, fraction, event.key_press, vcx);
    });
    if (taken) control.stop_propagation();
  });
  slider.on_accessibility_action(quirn::AccessibilityAction::SetValue,
                                 [weak](const quirn::AccessibilityActionRequest& request, quirn::ElementContext& ecx) {
                                   double value = 0;
                                   // The request carries its value as text and may carry none.
                                   // `std::stod` throws both for text that is no number and for
                                   // one out of range, and either leaves the position alone.
                                   if (!request.value) return;
                                   try {
                                     value = std::stod(*request.value);
                                   } catch (const std::exception&) {
                                     return;  // not a number: nothing moves
                                   }
                                   forward_to_view(weak, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
                                     voice_messages::seek_voice_player(view, static_cast<float>(value / 100.0), vcx);
                                   });
                                 });
  slider.child(std::move(child));
  // Draws nothing; it exists to learn where the slider ended up. Being absolute with zero insets,
  // it covers the slider's whole area without taking room from the child.
  slider.child(quirn::canvas([](quirn::Bounds, quirn::ElementContext&) {},
                             [bounds](quirn::Bounds laid, quirn::ElementContext&) {
                               *bounds = SliderBounds{laid.origin.x, laid.origin.y, laid.size.width, laid.size.height};
                             })
                   .absolute()
                   .inset_0());
  return AnyElement(std::move(slider));
}

/// One bar per level, the played ones in the played colour.
AnyElement voice_waveform(const std::vector<float>& levels, float height, float fraction, quirn::Hsla unplayed, quirn::Hsla played) {
  // The row hides overflow and its slots share the width equally, so any number of levels fits in
  // the given place.
  auto row = div().w_full().h(height).flex().flex_row().items_center().overflow_hidden();
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // The height formula below expects 0 to 1; a level outside that range would give a bar taller
    // than the row or one of negative height.
    const float level = std::clamp(levels[i], 0.0F, 1.0F);
    const bool is_played = voice_messages::waveform_bar_played(i, levels.size(), fraction);
    // The bar's height runs from 2 for silence, so a quiet passage stays visible, to one less than
    // the row: at a row height of 18 a level of 0.5 gives 9.5 and a level of 1 gives 17. Each bar
    // fills 0.66 of its slot, up to 4 wide, which leaves the gaps.
    row.child(div().flex_1().min_w(0).h_full().flex().items_center().justify_center().child(
        div().w(quirn::relative(0.66F)).max_w(4).h(2 + (height - 3) * level).rounded(9999).bg(is_played ? played : unplayed)));
  }
  return AnyElement(std::move(row));
}

AnyElement voice_time_label(double seconds) {
  return AnyElement(div().text_size(11.5F).line_height_px(16).text_color(rgb(theme::k_muted_text)).flex_none().child(text(voice_messages::voice_time_text(seconds))));
}

/// The levels an item shows.
std::vector<float> item_levels(const AttachmentItem& item) {
  // Levels computed on this device win, then the waveform of the server's record, then a flat
  // line.
  if (item.voice_levels) return *item.voice_levels;
  // An unreadable record's waveform may hold any number of samples: the flat default stands in.
  if (item.server && item.server->waveform && !item.unreadable) {
    std::vector<float> levels;
    // Each byte maps 0..255 onto 0..1, so 51 becomes 0.2.
    for (const std::uint8_t byte : *item.server->waveform) levels.push_back(static_cast<float>(byte) / 255.0F);
    return levels;
  }
  // Low, even bars keep the player's shape, and its seek area, when no waveform can be shown.
  return std::vector<float>(48, 0.12F);
}

std::string uuid_text(const protocol::Uuid& id) { return id.to_string(); }

}  // namespace

// With `message` this draws a bubble's player, without it the draft's preview row. Both build the
// same button and waveform first, and differ in colours, sizes and what surrounds them. `track`
// names what the button opens; when it stays empty the button is drawn disabled and gets no click.
AnyElement voice_messages::render_voice_waveform(ChatPreview& root_view, std::size_t chat, const AttachmentItem& item,
                                                 const std::optional<voice_messages::VoiceMessageContext>& message,
                                                 std::optional<AnyElement> extra, ViewContext& cx) {
  const bool bubble = message.has_value();
  std::optional<VoiceTrack> track;
  if (bubble) {
    // A message's track takes its identity from the message as well as the attachment, which the
    // comparison with the current playback relies on.
    track = voice_track_of(chat, message->message_id, message->created_at_ms, message->author, message->own, item);
  } else if (!item.server && item.client_id) {
    VoiceTrack draft;
    draft.kind = VoiceTrackKind::Draft;
    draft.item = item;
    // A draft has no server record yet, so the id given on the client identifies it, and a draft
    // without one gets no track.
    draft.attachment_id = *item.client_id;
    draft.author_label = "Черновик";
    draft.chat = chat;
    track = std::move(draft);
  }
  // Decides whether this very item is the current playback; only then does it show progress and
  // accept seeking. The message id is compared for messages alone, because a draft has none. Being
  // offline makes every item inactive.
  const bool active = track && root_view.voice_messages->voice_playback && root_view.online &&
                      root_view.voice_messages->voice_playback->track.chat == chat &&
                      root_view.voice_messages->voice_playback->track.kind == track->kind &&
                      root_view.voice_messages->voice_playback->track.attachment_id == track->attachment_id &&
                      (track->kind == VoiceTrackKind::Draft ||
                       root_view.voice_messages->voice_playback->track.message_id == track->message_id);
  // The length is refined in steps: an estimate from the file size, then the exact count when
  // samples are held, then the player's own figure while active.
  double duration = voice_messages::estimated_voice_seconds(item.name, item.size);
  // The samples run at 24,000 a second, so 240,000 of them last 10 seconds. At two bytes each that
  // is the 48,000 bytes a second of the WAV estimate.
  if (item.voice_samples) duration = static_cast<double>(item.voice_samples->size()) / 24000.0;
  float fraction = 0;
  bool playing = false;
  if (active) {
    duration = root_view.voice_messages->voice_playback->duration();
    const platform::voice::VoiceProgress progress = root_view.voice_messages->voice_playback->player.progress();
    fraction = progress.fraction;
    playing = progress.playing;
  }

  // The play button.
  const std::string button_id = track ? "play-voice-" + uuid_text(track->attachment_id) : std::string("play-voice-");
  // A paused item is active but not playing, so it shows the play icon and label again.
  const std::string label = active && playing ? "Пауза" : bubble ? "Воспроизвести" : "Прослушать запись";
  auto play = voice_icon_button(button_id, label,
                                voice_icon(active && playing ? "icons/pause.svg" : "icons/play.svg", bubble ? 19 : 16,
                                           bubble ? k_white : theme::k_muted_text),
                                !track);
  // These sizes replace the 24 by 26 that `voice_icon_button` sets by default.
  if (bubble) {
    play.w(38).h(38).rounded(9999).bg(rgb(k_play_round));
  } else {
    play.w(30).h(30).rounded(8);
  }
  if (track) {
    // The track is copied into the handler, since the local one ends with this render.
    on_view_click(play, cx, [t = *track](ChatPreview& view, ViewContext& vcx) { open_voice_message(view, t, vcx); });
  }

  // The waveform, seekable while it is the current playback.
  const bool own = bubble && message->own;
  const quirn::Hsla played = !bubble ? rgb(k_white) : own ? rgb(k_white) : rgb(theme::k_accent);
  const quirn::Hsla unplayed = !bubble ? rgb_alpha(theme::k_accent, 0.9F) : own ? rgb_alpha(k_white, 0.72F) : rgb_alpha(theme::k_secondary_text, 0.72F);
  // For an inactive item the fraction is 0, and no bar counts as played: even the first would need
  // 0.5.
  AnyElement wave = voice_waveform(item_levels(item), bubble ? 18 : 26, fraction, unplayed, played);
  // Seeking acts on the current playback, whichever that is. A slider on any other item would move
  // the wrong recording, so only the active one is wrapped.
  if (active) wave = voice_seek_slider(bubble ? "voice-wave-seek" : "voice-draft-seek", fraction, std::move(wave), cx);

  if (!bubble) {
    auto row = div().id("voice-attachment-preview").accessibility(quirn::AccessibilityRole::Group, "Голосовое в черновике").flex()
                   .items_center().gap(7).h(36).min_w(0).px_(5).rounded(8).bg(rgb(theme::k_raised));
    row.child(std::move(play));
    row.child(div().flex_1().min_w(0).child(std::move(wave)));
    // While playing, the label counts up; paused or idle, it shows the full length. At 0.3 of a
    // 10-second draft it reads "00:03", and after a pause "00:10".
    row.child(voice_time_label(active && playing ? duration * fraction : duration));
    auto remove = voice_icon_button("voice-draft-remove", "Удалить запись", voice_icon("icons/trash-2.svg", 16, theme::k_muted_text), false);
    remove.w(30).h(30);
    on_view_click(remove, cx,
                  [chat, id = track ? track->attachment_id : protocol::Uuid{}](ChatPreview& view, ViewContext& vcx) {
                    remove_voice_draft(view, chat, id, vcx);
                  });
    row.child(std::move(remove));
    return AnyElement(std::move(row));
  }

  // An active bubble shows "00:03 / 00:10", and keeps showing it when paused. An inactive one
  // shows its length and the file size instead.
  const std::string time = active ? voice_messages::voice_time_text(duration * fraction) + " / " + voice_messages::voice_time_text(duration)
                                  : voice_messages::voice_time_text(duration) + " · " + message_list::file_size_text(item.size);
  auto info = div().flex().items_center().justify_between().gap(6).min_w(0);
  info.child(div().text_size(11.5F).min_w(0).text_ellipsis().text_color(rgb(own ? k_white : theme::k_muted_text)).child(text(time)));
  // The draft's row has returned by now, so `extra` appears in bubbles only.
  if (extra) info.child(std::move(*extra));
  auto column = div().flex_1().min_w(0).flex().flex_col().gap(3);
  column.child(std::move(wave));
  column.child(std::move(info));
  // Normally 320 wide, but never wider than its place, so the player shrinks in a narrow window;
  // the zero minimum widths inside let the texts give way.
  return AnyElement(div().flex().items_center().gap(9).w(320).max_w(quirn::relative(1)).min_w(0).py(7).px_(10)
                        .child(std::move(play)).child(std::move(column)));
}

// Gives nothing when offline, when nothing is being played, or when the playback is a draft, which
// has its controls in its own preview row.
std::optional<AnyElement> voice_messages::render_voice_player_bar(ChatPreview& root_view, ViewContext& cx) {
  if (!root_view.online || !root_view.voice_messages->voice_playback ||
      root_view.voice_messages->voice_playback->track.kind != VoiceTrackKind::Message)
    return std::nullopt;
  // A reference into the current playback, valid for this render only. The handlers below
  // therefore take copies of texts or look the playback up again through the view.
  const VoiceTrack& track = root_view.voice_messages->voice_playback->track;
  const platform::voice::VoiceProgress progress = root_view.voice_messages->voice_playback->player.progress();
  const double elapsed = root_view.voice_messages->voice_playback->duration() * progress.fraction;
  // Normal speed stands in when there are no shared preferences to read.
  std::uint16_t stored = 100;
  if (root_view.shared_preferences) {
    stored = root_view.shared_preferences->inspect(
        [](const Preferences& preferences) { return preferences.voice_playback_rate_percent; });
  }
  // The button's text and the menu's check mark both use this filtered rate, so they agree even
  // when the stored one isn't offered.
  const std::uint16_t rate = voice_messages::offered_voice_rate(stored);
  const std::string date = root_view.local_clock
                               ? voice_messages::voice_date_text(track.created_at_ms, *root_view.local_clock)
                               : std::string();
  const std::string title = track.author_label + " " + date;

  quirn::AccessibilityNode bar_node;
  bar_node.role = quirn::AccessibilityRole::Group;
  bar_node.name = "Аудиоплеер";
  bar_node.description = title;
  auto bar = div().id("voice-playback-bar").accessibility(std::move(bar_node)).relative_pos().h(34).flex_none().rounded(8)
                 .bg(rgb(theme::k_panel)).px_(6).flex().items_center().gap(3);
  // Listens on the whole bar, so Escape works from any focused control in it whose own handler
  // lets the key through.
  bar.on_key_down([weak = cx.weak_entity()](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    if (event.key_press.key != "escape" || control.element_context() == nullptr) return;
    forward_to_view(weak, control.element_context()->app(), [](ChatPreview& view, ViewContext& vcx) {
      close_voice_player_popup(view, VoicePopupKind::None, vcx);
    });
  });

  // Captures by reference because it is only called while this function runs; the click it
  // attaches takes `next` by value, as it outlives the render.
  auto skip = [&](bool next) {
    const bool known = next ? root_view.voice_messages->voice_playback->next.has_value()
                            : root_view.voice_messages->voice_playback->previous.has_value();
    // The neighbour already known to the playback is tried first, and `adjacent_voice_track` is
    // asked only without one. Both buttons are off while a recording loads, whatever neighbours
    // exist.
    const bool disabled = root_view.voice_messages->voice_loading || (!known && !adjacent_voice_track(root_view, next));
    const char* label = next ? "Следующее голосовое" : "Предыдущее голосовое";
    auto button = voice_icon_button(next ? "voice-next" : "voice-prev", label,
                                    voice_icon(next ? "icons/skip-forward.svg" : "icons/skip-back.svg", 16, theme::k_muted_text), disabled);
    // `label` points to a string literal, so the tooltip may keep the bare pointer after this
    // render.
    button.tooltip([label](quirn::ElementContext&) { return label_tip(label); });
    if (!disabled) {
      on_view_click(button, cx, [next](ChatPreview& view, ViewContext& vcx) {
        request_adjacent_voice_message(view, next, false, vcx);
      });
    }
    return button;
  };
  bar.child(skip(false));
  auto toggle =
      voice_icon_button("voice-top-toggle", progress.playing ? "Пауза" : "Воспроизвести",
                        voice_icon(progress.playing ? "icons/pause.svg" : "icons/play.svg", 16, theme::k_muted_text),
                        root_view.voice_messages->voice_loading);
  // The disabled look doesn't block clicks by itself, so the handler is left off while loading.
  if (!root_view.voice_messages->voice_loading)
    on_view_click(toggle, cx, [](ChatPreview& view, ViewContext& vcx) { toggle_voice_playing(view, vcx); });
  bar.child(std::move(toggle));
  bar.child(skip(true));

  // The centre: author, date and the seek line.
  auto center = div().group("voice-player-center").relative_pos().flex_1().min_w(0).h_full();
  auto row = div().flex().items_center().gap(7).w_full().h_full().px_(5).text_size(12).line_height_px(16);
  row.child(div().id("voice-track-author").font_weight(quirn::FontWeight::Medium).min_w(0).text_ellipsis()
                .tooltip([title](quirn::ElementContext&) { return label_tip(title); })
                .child(text(track.author_label)));
  if (!date.empty()) {
    row.child(div().id("voice-track-date").text_color(rgb(theme::k_muted_text)).flex_none().max_w(quirn::relative(1)).text_ellipsis().child(text(date)));
  }
  center.child(std::move(row));
  auto track_line = div().absolute().left(0).right(0).bottom(2).h(2).rounded(9999).bg(rgb(theme::k_secondary_text));
  track_line.child(div().w(quirn::relative(progress.fraction)).h_full().rounded(9999).bg(rgb(theme::k_accent)));
  track_line.child(div().absolute().top(-2).left(quirn::relative(progress.fraction)).ml(quirn::px(-3)).w(6).h(6).rounded(9999).bg(rgb(theme::k_accent)));
  // Hidden through opacity and not removed, so the slider around it keeps its height of 8 and its
  // place. That gives the pointer more to hit than the 2 of the visible line.
  auto line = div().relative_pos().w_full().h(8).opacity(0.0F).group_hover("voice-player-center", [](quirn::StyleEdit& s) { s.opacity(1.0F); })
                  .child(std::move(track_line));
  center.child(div().absolute().left(5).right(5).bottom(0).child(voice_seek_slider("voice-bar-seek", progress.fraction, AnyElement(std::move(line)), cx)));
  bar.child(std::move(center));
  // The minimum width keeps the neighbours from shifting as the digits change; a longer time can
  // still widen it.
  bar.child(div().min_w(34).mr(quirn::px(8)).flex().justify_end().child(voice_time_label(elapsed)));

  const quirn::BoxShadow shadow_far{rgb_alpha(0x000000, 0.1F), quirn::Point{0, 10}, 15, -3};
  const quirn::BoxShadow shadow_near{rgb_alpha(0x000000, 0.1F), quirn::Point{0, 4}, 6, -4};
  // Makes a hover handler for one part of one popup. The button and the popup body report
  // separately, so the view can tell a pointer that moved from one to the other from a pointer
  // that left both.
  auto hover = [weak = cx.weak_entity()](VoicePopupKind kind, VoicePopupPart part) {
    return [weak, kind, part](bool hovered, quirn::ElementContext& ecx) {
      forward_to_view(weak, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
        set_voice_player_popup_hovered(view, kind, part, hovered, vcx);
      });
    };
  };

  // Volume.
  auto volume_zone = div().id("voice-volume-zone").relative_pos().on_hover(hover(VoicePopupKind::Volume, VoicePopupPart::Trigger));
  auto volume_toggle = voice_icon_button("voice-volume-toggle", "Громкость", voice_icon("icons/volume-2.svg", 16, theme::k_muted_text), false);
  // The click opens the popup and hands the keyboard to its slider.
  volume_toggle.on_click([weak = cx.weak_entity()](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    // The handle is found inside the view's update, where the slider can be read, and focused
    // after it, through the element context. It stays empty if opening made no slider, and the
    // focus then stays where it was.
    std::optional<quirn::FocusHandle> focus;
    forward_to_view(weak, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
      open_voice_player_popup(view, VoicePopupKind::Volume, vcx);
      if (view.voice_messages->voice_player_popup.slider)
        focus = vcx.read(*view.voice_messages->voice_player_popup.slider).focus_handle();
    });
    if (focus) ecx.focus(*focus);
  });
  volume_zone.child(std::move(volume_toggle));
  // The slider is dereferenced below, so the kind alone isn't enough to draw the popup.
  if (root_view.voice_messages->voice_player_popup.kind == VoicePopupKind::Volume &&
      root_view.voice_messages->voice_player_popup.slider) {
    auto popover = div()
                       .id("voice-volume-popover")
                       .p(2)
                       .rounded(8)
                       .bg(rgb(theme::k_raised))
                       .shadow(shadow_far)
                       .shadow(shadow_near)
                       .on_hover(hover(VoicePopupKind::Volume, VoicePopupPart::Body))
                       .child(quirn::view(*root_view.voice_messages->voice_player_popup.slider));
    // Drawn after the rest of the window: the chat below the bar would cover it.
    volume_zone.child(quirn::deferred(AnyElement(div().absolute().top(quirn::relative(1)).right(-6).child(std::move(popover))))
                          .with_priority(0));
  }
  bar.child(std::move(volume_zone));

  // Speed.
  const std::string speed = voice_messages::voice_speed_text(rate);
  // The zone holds both the button and the open menu, and gives the menu its anchor.
  auto speed_zone = div().id("voice-speed-zone").relative_pos().on_hover(hover(VoicePopupKind::Speed, VoicePopupPart::Trigger));
  quirn::AccessibilityNode speed_node;
  speed_node.role = quirn::AccessibilityRole::Button;
  speed_node.name = "Скорость воспроизведения";
  speed_node.value = speed;
  speed_node.actions = {quirn::AccessibilityAction::Click};
  const bool menu_open = root_view.voice_messages->voice_player_popup.kind == VoicePopupKind::Speed;
  auto speed_toggle = div().id("voice-speed-toggle").accessibility(std::move(speed_node)).min_w(40).w(24).h(26).flex_none().rounded(8)
                          .flex().items_center().justify_center().text_size(12).line_height_px(16).text_color(rgb(theme::k_muted_text))
                          .cursor_pointer()
                          .hover([](quirn::StyleEdit& s) { s.text_color(rgb(k_white)).bg(rgb_alpha(k_white, 0.06F)); })
                          .active([](quirn::StyleEdit& s) { s.bg(rgb_alpha(k_white, 0.10F)); })
                          .child(text(speed));
  // Keeps the pressed background for as long as the menu is open.
  if (menu_open) speed_toggle.bg(rgb_alpha(k_white, 0.10F));
  on_view_click(speed_toggle, cx,
                [](ChatPreview& view, ViewContext& vcx) { open_voice_player_popup(view, VoicePopupKind::Speed, vcx); });
  speed_zone.child(std::move(speed_toggle));
  if (menu_open) {
    auto menu = div().id("voice-speed-menu").accessibility(quirn::AccessibilityRole::Menu, "Скорости воспроизведения").w(154).p(4)
                    .rounded(12).bg(rgb(theme::k_raised)).shadow(shadow_far).shadow(shadow_near).flex().flex_col()
                    .on_hover(hover(VoicePopupKind::Speed, VoicePopupPart::Body));
    // A press outside closes the speed menu by its kind, so it can't be meant for a volume popup.
    menu.on_mouse_down_out([weak = cx.weak_entity()](const quirn::MouseDownEvent&, quirn::ElementContext& ecx) {
      forward_to_view(weak, ecx.app(), [](ChatPreview& view, ViewContext& vcx) {
        close_voice_player_popup(view, VoicePopupKind::Speed, vcx);
      });
    });
    for (std::size_t i = 0; i < voice_messages::k_voice_speeds.size(); ++i) {
      const std::uint16_t option = voice_messages::k_voice_speeds[i];
      // `rate` has been through `offered_voice_rate`, so an unlisted stored rate still checks the
      // row for 100.
      const bool checked = option == rate;
      quirn::AccessibilityNode option_node;
      option_node.role = quirn::AccessibilityRole::MenuItemRadio;
      option_node.name = voice_messages::voice_speed_text(option);
      option_node.value = option_node.name;
      option_node.states.checked = checked;
      option_node.actions = {quirn::AccessibilityAction::Click};
      // The index makes each row's id distinct, while the shared name stays the same from one
      // render to the next.
      auto item = div().id(quirn::ElementId("voice-speed", static_cast<std::int64_t>(i))).accessibility(std::move(option_node)).h(29)
                      .w_full().px_(9).rounded(8).text_size(12).flex().items_center().justify_between().cursor_pointer()
                      .hover([](quirn::StyleEdit& s) { s.bg(rgb_alpha(k_white, 0.06F)); })
                      .active([](quirn::StyleEdit& s) { s.bg(rgb_alpha(k_white, 0.10F)); });
      auto label = div().child(text(voice_messages::voice_speed_text(option)));
      if (checked) label.text_color(rgb(theme::k_accent));
      item.child(std::move(label));
      // Only the checked row has a second child; `justify_between` pushes its check mark to the
      // right edge.
      if (checked) item.child(voice_icon("icons/check.svg", 14, theme::k_muted_text));
      // `option` is copied, as the loop's variable is gone when the click comes.
      on_view_click(item, cx, [option](ChatPreview& view, ViewContext& vcx) { choose_voice_speed(view, option, vcx); });
      menu.child(std::move(item));
    }
    // Deferred for the same reason as the volume popup. With its right edge on the zone's, the
    // 154-wide menu extends to the left, under the bar.
    speed_zone.child(quirn::deferred(AnyElement(div().absolute().top(quirn::relative(1)).right(0).child(std::move(menu))))
                         .with_priority(0));
  }
  bar.child(std::move(speed_zone));

  // Unlike the previous, next and play buttons, this one stays enabled while a recording loads.
  auto close = voice_icon_button("voice-close", "Закрыть плеер", voice_icon("icons/x.svg", 16, theme::k_muted_text), false);
  on_view_click(close, cx, [](ChatPreview& view, ViewContext& vcx) { stop_voice_playback(view, vcx); });
  bar.child(std::move(close));
  return AnyElement(std::move(bar));
}

namespace voice_messages {

// Connects the voice code to the view through one hook and one slot. The lambdas capture nothing
// and work on the view they are handed, so they hold no reference to `view` itself.
void install_voice_messages(ChatPreview& view) {
  // The release of an unlocked press keeps the recording as a draft.
  view.hooks.start_voice_recording = [](ChatPreview& self, bool locked, ViewContext& cx) {
    // A locked recording is left running here; only the unlocked case finishes it.
    if (!locked) finish_voice_recording(self, false, cx);
  };
  view.slots.voice_player_bar = [](ChatPreview& self, quirn::Size, quirn::ElementContext&, ViewContext& cx) {
    // An empty answer is passed on as it is, so the slot has no bar when there is none to draw.
    return render_voice_player_bar(self, cx);
  };
}

}  // namespace voice_messages
}  // namespace veska::desktop::chat_preview
