// Drafts on the online root view (headless platform, test clock):
//   BM_DraftKeystroke: what one keystroke at the end of a 15 KiB draft costs
//     the drafts: `save_draft` (the new record in the view's own copy of the
//     map it shares with the shared preferences, made into the nodes of the
//     map they let go of last, the upload task replaced) and the
//     `publish_drafts` it runs (the shared preferences take the view's map),
//     with 200 drafts of 1 KiB held; target at most
//     30 µs per keystroke on one core. The edit of the input itself is left
//     out of the timing.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <utility>

#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/runtime/watch.hpp"
#include "veska/ui/text_input.hpp"

namespace {

using veska::desktop::Preferences;
using veska::desktop::SavedDraft;
using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::ViewContext;
using veska::desktop_bench::numbered;

void BM_DraftKeystroke(benchmark::State& state) {
  veska::desktop_bench::OnlineBenchView bench;
  auto [sender, receiver] = veska::runtime::Watch<Preferences>::channel(Preferences{});
  std::size_t chat = 0;
  bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext& cx) {
    view.online->session = veska::desktop_bench::signed_in_session();
    view.shared_preferences.emplace(std::move(sender));
    const std::string kibibyte(1024, 'x');
    for (std::uint64_t i = 0; i < 200; ++i) {
      view.drafts.emplace("dm:" + numbered(1000 + i).to_string(), SavedDraft{kibibyte, 1, false});
    }
    veska::client_core::dm::Conversation conversation;
    conversation.id = veska::protocol::DmKey::create(veska::desktop_bench::k_own, numbered(7)).value();
    conversation.peer_id = numbered(7);
    conversation.peer_username = "peer";
    chat = veska::desktop::chat_preview::direct_chats::ensure_chat_composer(view, conversation, cx);
  });
  std::string text(15 * 1024, 'a');
  for (auto _ : state) {
    state.PauseTiming();
    text.back() = text.back() == 'a' ? 'b' : 'a';
    bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext& cx) {
      cx.update_entity(view.chats[chat].composer,
                       [&](veska::ui::TextInput& input, veska::ui::TextInput::Cx& icx) { input.replace_text_quietly(text, icx); });
    });
    state.ResumeTiming();
    bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext& cx) {
      veska::desktop::chat_preview::message_tools::delivery_modes::save_draft(view, chat, cx);
    });
  }
  benchmark::DoNotOptimize(receiver.get().drafts.size());
}
BENCHMARK(BM_DraftKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace
