// The composer error line and the delayed view steps: each action changes
// the view at once and starts a timer on the interface thread; the step the
// timer runs applies only while the state it was started for is current.

#include <chrono>
#include <functional>
#include <utility>

#include "veska/client_core/communities/community_operations.hpp"
#include "veska/client_core/dm/people.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/delayed_step.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/quirn/clipboard.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/history_search.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

using namespace std::chrono_literals;

constexpr quirn::Duration k_composer_line_time = std::chrono::duration_cast<quirn::Duration>(4s + 500ms);
constexpr quirn::Duration k_reaction_animation_time = std::chrono::duration_cast<quirn::Duration>(message_list::k_reaction_burst_time);
constexpr quirn::Duration k_message_fade_time = std::chrono::duration_cast<quirn::Duration>(message_list::k_erase_time);
constexpr quirn::Duration k_copied_indicator_time = std::chrono::duration_cast<quirn::Duration>(2s);
constexpr quirn::Duration k_people_search_pause = std::chrono::duration_cast<quirn::Duration>(300ms);
constexpr quirn::Duration k_history_search_pause = std::chrono::duration_cast<quirn::Duration>(220ms);

/// The open settings' copied-state timer; null while they are closed.
std::optional<quirn::Task<void>>* settings_copy_feedback(ChatPreview& view) {
  return ask_operation(view.settings_operations->copy_feedback, static_cast<std::optional<quirn::Task<void>>*>(nullptr),
                       view);
}

/// Takes the text out of a composer line whose generation is still
/// `generation`; answers the text taken (none: nothing changed).
std::optional<std::string> hide_line(ChatPreview& view, std::size_t chat, std::uint64_t generation,
                                     std::optional<std::string> ConversationTools::*line,
                                     std::uint64_t ConversationTools::*counter) {
  if (!view.message_tools) return std::nullopt;
  auto& states = view.message_tools->composer_states;
  const auto found = states.find(chat);
  if (found == states.end() || found->second.*counter != generation) return std::nullopt;
  return std::exchange(found->second.*line, std::nullopt);
}

}  // namespace

/// Waits until `deadline` on the interface's clock, then runs `step` inside
/// an update of the view; a view released meanwhile runs nothing.
quirn::Task<void> run_at(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, quirn::Instant deadline,
                         DelayedStep step) {
  const quirn::Instant now = app.foreground().now();
  // g++12: the timer is a named local, not a temporary inside co_await.
  auto pause = app.foreground().timer(deadline > now ? deadline - now : quirn::Duration::zero());
  co_await pause;
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) { step(preview, cx); });
}

// Starts a delayed step and hands back its task (dropping it cancels it).
// The delay counts from the action: the task itself starts only after the
// current update.
quirn::Task<void> start_delayed_step(quirn::Duration delay, DelayedStep step, ViewContext& cx) {
  const quirn::Instant deadline = cx.app().foreground_executor().now() + delay;
  return cx.spawn([deadline, step = std::move(step)](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) mutable {
    return run_at(std::move(view), std::move(app), deadline, std::move(step));
  });
}


// --- The composer error line ---

void message_tools::state::show_composer_error(ChatPreview& root_view, std::size_t chat, std::string text,
                                               ViewContext& cx) {
  if (!root_view.message_tools) return;
  ConversationTools& state = root_view.message_tools->conversation(chat);
  // The composer's notice bar shows it; the input's own error line stays
  // for the input's errors, or the text would show twice.
  state.error = std::move(text);
  const std::uint64_t generation = ++state.error_generation;
  start_delayed_step(
      k_composer_line_time,
      [chat, generation](ChatPreview& view, ViewContext& vcx) { hide_composer_error(view, chat, generation, vcx); }, cx)
      .detach();
  cx.notify();
}

void message_tools::state::hide_composer_error(ChatPreview& view, std::size_t chat, std::uint64_t generation,
                                               ViewContext& cx) {
  if (hide_line(view, chat, generation, &ConversationTools::error, &ConversationTools::error_generation)) cx.notify();
}

void message_tools::state::arm_hide_composer_hint(ChatPreview& /*view*/, std::size_t chat, std::uint64_t generation,
                                                  ViewContext& cx) {
  start_delayed_step(
      k_composer_line_time,
      [chat, generation](ChatPreview& view, ViewContext& vcx) { hide_composer_hint(view, chat, generation, vcx); }, cx)
      .detach();
}

void message_tools::state::hide_composer_hint(ChatPreview& view, std::size_t chat, std::uint64_t generation,
                                              ViewContext& cx) {
  if (!hide_line(view, chat, generation, &ConversationTools::hint, &ConversationTools::hint_generation)) return;
  // What the hint carried goes with it.
  view.message_tools->conversation(chat).hint_value.reset();
  cx.notify();
}

// --- Animations ---

void message_tools::state::arm_end_reaction_animation(ChatPreview& /*view*/, std::uint64_t generation,
                                                      ViewContext& cx) {
  start_delayed_step(
      k_reaction_animation_time,
      [generation](ChatPreview& view, ViewContext& vcx) { end_reaction_animation(view, generation, vcx); }, cx)
      .detach();
}

void message_tools::state::end_reaction_animation(ChatPreview& view, std::uint64_t generation, ViewContext& cx) {
  if (!view.message_tools || view.message_tools->animation_generation != generation) return;
  view.message_tools->reaction_animation.reset();
  cx.notify();
}

void message_tools::state::arm_finish_message_removal(ChatPreview& /*view*/, std::size_t chat, std::uint64_t position,
                                                      ViewContext& cx) {
  start_delayed_step(
      k_message_fade_time,
      [chat, position](ChatPreview& view, ViewContext& vcx) { finish_message_removal(view, chat, position, vcx); }, cx)
      .detach();
}

void message_tools::state::finish_message_removal(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                                  ViewContext& cx) {
  // The removal has no generation: a chat or message gone since is skipped there.
  remove_loaded_message(view, chat, position, cx);
}

// --- The settings' copy with its copied state ---

void message_tools::state::copy_settings_text(ChatPreview& root_view, std::string text, ViewContext& cx) {
  std::optional<quirn::Task<void>>* feedback = settings_copy_feedback(root_view);
  if (feedback == nullptr) return;
  cx.app().platform().write_to_clipboard(quirn::ClipboardContent{{quirn::ClipboardText{std::move(text), std::nullopt}}});
  // Replacing the kept task cancels the previous copy's timer.
  *feedback = start_delayed_step(
      k_copied_indicator_time, [](ChatPreview& view, ViewContext& vcx) { clear_copied_indicator(view, vcx); }, cx);
  cx.notify();
}

void message_tools::state::clear_copied_indicator(ChatPreview& view, ViewContext& cx) {
  std::optional<quirn::Task<void>>* feedback = settings_copy_feedback(view);
  if (feedback == nullptr) return;
  // The step runs inside the task being released: it is moved out first and
  // dropped once the task has ended.
  std::optional<quirn::Task<void>>& task = *feedback;
  if (task) std::move(*task).detach();
  task.reset();
  cx.notify();
}

// --- The profile card's copied user name ---

void message_tools::state::copy_profile_username(ChatPreview& root_view, std::string name, ViewContext& cx) {
  cx.app().platform().write_to_clipboard(quirn::ClipboardContent{{quirn::ClipboardText{std::move(name), std::nullopt}}});
  if (root_view.message_tools) {
    // Replacing the kept task cancels the previous copy's timer.
    root_view.message_tools->copy_feedback_task = start_delayed_step(
        k_copied_indicator_time, [](ChatPreview& view, ViewContext& vcx) { reset_copy_feedback(view, vcx); }, cx);
  }
  cx.notify();
}

void message_tools::state::reset_copy_feedback(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools) return;
  // As for the settings' indicator: the running task is moved out first.
  if (view.message_tools->copy_feedback_task) std::move(*view.message_tools->copy_feedback_task).detach();
  view.message_tools->copy_feedback_task.reset();
  cx.notify();
}

// --- The people search start ---

void message_tools::state::arm_people_search_requests(ChatPreview& root_view,
                                                      std::optional<std::string> community_query,
                                                      std::optional<std::string> people_query, ViewContext& cx) {
  const std::uint64_t generation = ++root_view.people_search_generation;
  // The new task replaces the pending one, which cancels it.
  root_view.people_search_task = start_delayed_step(
      k_people_search_pause,
      [community = std::move(community_query), people = std::move(people_query), generation](ChatPreview& view,
                                                                                             ViewContext& vcx) mutable {
        start_people_search_requests(view, std::move(community), std::move(people), generation, vcx);
      },
      cx);
}

void message_tools::state::start_people_search_requests(ChatPreview& root_view,
                                                        std::optional<std::string> community_query,
                                                        std::optional<std::string> people_query,
                                                        std::uint64_t generation, ViewContext& cx) {
  if (root_view.people_search_generation != generation || !root_view.online || !root_view.online->session) return;
  if (community_query) {
    auto discovery = client_core::communities::discover(root_view.online->http_client, *root_view.online->session,
                                                        std::move(*community_query));
    spawn_background(root_view, cx, std::move(discovery),
                     [generation](ChatPreview& view, auto result, ViewContext& vcx) {
                       message_tools::search::on_public_communities_loaded(view, generation, std::move(result), vcx);
                     });
  }
  if (people_query) {
    auto people = client_core::dm::search_people(root_view.online->http_client, *root_view.online->session,
                                                 std::move(*people_query));
    spawn_background(root_view, cx, std::move(people), [generation](ChatPreview& view, auto result, ViewContext& vcx) {
      message_tools::search::on_people_found(view, generation, std::move(result), vcx);
    });
  }
}

// --- The history search start ---

void message_tools::state::restart_history_search(ChatPreview& root_view, ViewContext& cx) {
  // A test's seam replaces the restart.
  if (root_view.hooks.restart_history_search) {
    root_view.hooks.restart_history_search(root_view, cx);
    return;
  }
  if (!root_view.message_tools) return;
  MessageTools& tools = *root_view.message_tools;
  const std::uint64_t generation = ++tools.history_search_generation;
  // Nothing open, or the local example (whose hits need no request): the
  // new generation alone makes a waiting start stale.
  if (!tools.history_search_chat || !root_view.online) {
    tools.pending_history_search.reset();
    return;
  }
  const std::size_t chat = *tools.history_search_chat;
  std::string query = message_tools::search::history_search_query(root_view, cx.app());
  HistorySearchFilter filter = message_tools::search::history_search_filter(root_view, cx.app());
  const HistoryPeriod& period = tools.history_period;
  const bool requesting = query.empty() ? (period.from_ms || period.until_ms || filter.author || filter.kind)
                                        : query.size() <= k_history_query_limit;
  ServerHistorySearch record;
  record.chat = chat;
  record.loading = requesting;
  record.from = period.from_ms;
  record.until = period.until_ms;
  record.query = std::move(query);
  record.author = std::move(filter.author);
  record.kind = filter.kind ? static_cast<std::uint8_t>(*filter.kind) : std::uint8_t{255};
  tools.server_search = std::move(record);
  if (requesting) {
    // The new task replaces the waiting one, which cancels it.
    tools.pending_history_search = start_delayed_step(
        k_history_search_pause,
        [chat, generation](ChatPreview& view, ViewContext& vcx) {
          message_tools::search::start_history_search_request(view, chat, generation, vcx);
        },
        cx);
  } else {
    tools.pending_history_search.reset();
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
