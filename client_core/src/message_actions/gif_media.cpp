#include "veska/client_core/message_actions/gif_media.hpp"

#include <utility>

#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/connection/animated_emoji.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/client_core/message_actions/thumbnails.hpp"
#include "veska/runtime/once.hpp"
#include "veska/runtime/select.hpp"

namespace veska::client_core::message_actions {
namespace {

constexpr std::size_t k_gif_permits = 3;

bool has_preview_signature(std::string_view bytes, bool mp4) {
  if (mp4) return bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp";
  return has_webp_signature(bytes);
}

GifMedia moving_nothing() { return GifMedia{GifMedia::Moving{}}; }

runtime::Async<GifMedia> load_moving(runtime::Runtime* rt, ApiClient api, session::Session session,
                                     std::shared_ptr<GifDecoders> decoders, protocol::Uuid gif) {
  auto bytes = co_await fetch_gif_preview(std::move(api), std::move(session), gif, GifPreviewUse::Picker);
  if (!bytes) co_return moving_nothing();
  auto acquire = gif_decode_permits()->acquire();
  auto acquired = co_await runtime::wait(acquire);
  if (!acquired) co_return moving_nothing();
  // The job owns the permit and gives it back when the decode ends, also
  // when this load was cancelled meanwhile and nobody waits for it.
  auto permit = std::make_shared<runtime::Semaphore::Permit>(std::move(*acquired));
  auto shared_bytes = std::make_shared<const std::string>(std::move(*bytes));
  auto job = [decoders, shared_bytes, permit] {
    auto picture = decoders->decode_gif_preview(*shared_bytes);
    permit->release();
    return picture;
  };
  auto decoding = rt->spawn_blocking(std::move(job));
  auto decoded = co_await runtime::wait(decoding);
  if (!decoded) co_return moving_nothing();
  co_return GifMedia{GifMedia::Moving{std::move(*decoded)}};
}

runtime::Async<GifMedia> load_still(ApiClient api, session::Session session, std::shared_ptr<GifDecoders> decoders,
                                    protocol::Uuid gif) {
  auto bytes = co_await fetch_thumbnail(std::move(api), std::move(session), gif, AnyImageFormat::Yes);
  if (!bytes) co_return GifMedia{GifMedia::Still{nullptr, GifMedia::SizeState::FetchFailed, 0}};
  GifMedia::Still still;
  if (const auto size = decoders->image_dimensions(*bytes); size && size->second != 0) {
    still.size = GifMedia::SizeState::Read;
    still.aspect_ratio = static_cast<float>(size->first) / static_cast<float>(size->second);
  }
  still.image = decoders->image_from_bytes(std::move(*bytes));
  co_return GifMedia{std::move(still)};
}


}  // namespace

runtime::Async<std::expected<std::string, ClientError>> fetch_gif_preview(ApiClient api, session::Session session,
                                                                         protocol::Uuid gif, GifPreviewUse use) {
  std::string path = "/api/v1/gifs/";
  gif.append_to(path);
  path += "/preview";
  endpoint::Call call{.path = std::move(path),
                      .query = {{"chat", use == GifPreviewUse::Chat ? "true" : "false"}, {"motion", "true"}}};
  VESKA_CO_ASSIGN_OR_RETURN(PreparedRequest request,
                            co_await endpoint::prepare(std::move(api), std::move(session), std::move(call)));
  VESKA_CO_ASSIGN_OR_RETURN(HttpResponse response, co_await send_prepared(std::move(request)));
  // Byte for byte: a content type with parameters is not the MP4 kind.
  const bool mp4 = response.header("content-type") == std::optional<std::string>("video/mp4");
  std::size_t limit = k_gif_mp4_limit;
  if (!mp4) limit = use == GifPreviewUse::Chat ? k_gif_chat_webp_limit : k_gif_picker_webp_limit;
  VESKA_CO_ASSIGN_OR_RETURN(std::string bytes, co_await read_limited_body(std::move(response), limit));
  if (!has_preview_signature(bytes, mp4)) co_return std::unexpected(ClientError::incompatible(k_bad_messaging_answer));
  co_return std::move(bytes);
}

const std::shared_ptr<runtime::Semaphore>& gif_decode_permits() {
  static runtime::OnceValue<std::shared_ptr<runtime::Semaphore>> permits;
  return permits.get_or_init([] { return runtime::Semaphore::create(k_gif_permits); });
}

runtime::Async<GifMedia> load_gif_media(runtime::Runtime& rt, ApiClient api, session::Session session,
                                        std::shared_ptr<GifDecoders> decoders, protocol::Uuid gif, GifMotion motion,
                                        runtime::Oneshot<runtime::Done>::Receiver cancel) {
  // The load runs as a task of its own, so that a cancel can abort it where
  // it waits (the request, or a permit) without waiting for it.
  runtime::JoinHandle<GifMedia> running;
  if (motion == GifMotion::Moving) {
    running = rt.spawn(load_moving(&rt, std::move(api), std::move(session), std::move(decoders), gif));
  } else {
    running = rt.spawn(load_still(std::move(api), std::move(session), std::move(decoders), gif));
  }
  // The cancel signal is polled first on every wake: a signal (or its
  // sender gone) wins even when the load finished in the same wake.
  // g++12: the select is a named local, not a temporary of the awaited expression.
  auto branches = runtime::select(runtime::SelectOrder::Fixed, cancel, running);
  auto turn = co_await runtime::wait(branches);
  if (turn.index() == 1) {
    auto& loaded = std::get<1>(turn);
    if (loaded) co_return std::move(*loaded);
  }
  // Cancelled, or the load task itself was dropped by its runtime.
  running.abort();
  co_return GifMedia{GifMedia::Cancelled{}};
}

}  // namespace veska::client_core::message_actions
