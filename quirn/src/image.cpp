#include "veska/quirn/image.hpp"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unordered_map>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "main_thread_timer.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/atlas.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"

namespace veska::quirn {

namespace {

// The app's decoded images, by id. Entries of encoded pictures live until
// the image is dropped; those of decoded frames only while something holds
// the frames (the sources showing them), which the entry does not.
struct ImageCache {
  struct Entry {
    enum class Status : std::uint8_t { Loading, Ready, Failed };
    Status status = Status::Loading;
    /// The pictures decoded from the bytes (none for decoded frames).
    std::shared_ptr<const RenderImage> image;
    /// Decoded frames, as long as a source holds them: their id is fresh,
    /// so once they are gone nothing can draw it again.
    std::weak_ptr<const RenderImage> frames;
    bool from_frames = false;
    /// The encoded bytes and limits the entry was made from (no bytes for
    /// decoded frames): an id is a hash, so a hit is checked against them.
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    ImageLimits limits;
    /// When an animated image was first drawn: its frames count from there.
    std::optional<Instant> started;
    std::vector<WindowId> waiting;
  };
  std::shared_ptr<std::unordered_map<std::uint64_t, Entry>> entries =
      std::make_shared<std::unordered_map<std::uint64_t, Entry>>();
  static constexpr std::size_t k_first_sweep = 64;
  /// The count at which entries of frames nobody holds are swept out next.
  std::shared_ptr<std::size_t> next_sweep = std::make_shared<std::size_t>(k_first_sweep);
};

// Entries of decoded frames whose sources have all gone: swept out once the
// map has doubled since the last sweep, so it stays within twice what is held.
void sweep_released_frames(const ImageCache& cache) {
  auto& entries = *cache.entries;
  if (entries.size() < *cache.next_sweep) return;
  std::erase_if(entries, [](const auto& entry) { return entry.second.from_frames && entry.second.frames.expired(); });
  *cache.next_sweep = std::max(ImageCache::k_first_sweep, entries.size() * 2);
}

// The start instants of the animated pictures drawn under one element id, by image id.
struct ImageStarts {
  std::unordered_map<std::uint64_t, Instant> started;
};

// Whether the entry found under `source`'s id was made from the same
// picture. Ids are a fixed hash of the bytes, which a sender can collide on
// purpose: another sender's picture must never show in its place.
bool entry_holds(const ImageCache::Entry& entry, const ImageSource& source) {
  if (entry.bytes == source.bytes()) return true;
  if (!entry.bytes || !source.bytes()) return false;
  return entry.limits == source.limits() && *entry.bytes == *source.bytes();
}

std::unordered_map<std::uint64_t, ImageCache::Entry>& cache_of(App& app) {
  if (!app.has_global<ImageCache>()) app.set_global(ImageCache{});
  return *app.global<ImageCache>().entries;
}

// Decodes the bytes; a decoder that throws (out of memory, say) gives an
// error like any refused file, so the job never lets an exception out.
std::expected<DecodedImage, std::string> decode_reporting_failure(const std::vector<std::uint8_t>& bytes,
                                                                  std::optional<ImageFormat> format,
                                                                  const ImageLimits& limits) {
  if (!format) return std::unexpected(std::string("unknown image format"));
  try {
    return decode_image(bytes, *format, limits);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the decoder failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("the decoder failed"));
  }
}

// Decodes off the interface thread and hands the result back to it.
void start_decode(App& app, const ImageSource& source) {
  std::weak_ptr<std::unordered_map<std::uint64_t, ImageCache::Entry>> weak_entries = app.global<ImageCache>().entries;
  std::weak_ptr<App> weak_app = app.weak_from_this();
  std::shared_ptr<PlatformDispatcher> dispatcher = app.foreground_executor().dispatcher();
  app.background_executor().spawn_detached([bytes = source.bytes(), format = source.format(), limits = source.limits(),
                                            id = source.id(), weak_entries, weak_app, dispatcher] {
    std::expected<DecodedImage, std::string> decoded =
        bytes ? decode_reporting_failure(*bytes, format, limits) : std::unexpected(std::string("no bytes"));
    dispatcher->dispatch_on_main_thread_default(Runnable::from_fn(
        [weak_entries, weak_app, id, decoded = std::move(decoded)]() mutable {
          const auto entries = weak_entries.lock();
          const auto app = weak_app.lock();
          if (!entries || !app) return;
          const auto found = entries->find(id);
          // Dropped while it was being decoded: nothing to keep.
          if (found == entries->end() || found->second.status != ImageCache::Entry::Status::Loading) return;
          ImageCache::Entry& entry = found->second;
          if (decoded && !decoded->frames.empty() && decoded->width > 0 && decoded->height > 0) {
            entry.status = ImageCache::Entry::Status::Ready;
            entry.image = std::make_shared<const RenderImage>(RenderImage{id, std::move(*decoded)});
          } else {
            entry.status = ImageCache::Entry::Status::Failed;
          }
          for (const WindowId window : std::exchange(entry.waiting, {})) {
            if (Window* target = app->window(window)) target->refresh();
          }
        }));
  });
}

// The frame of an animation at `now`, and how long it still shows. Delays
// add up in whole 100 ns ticks, so a clip's frames keep its own timing
// however many loops have passed.
std::pair<std::size_t, Duration> current_frame(const DecodedImage& image, Instant started, Instant now) {
  Duration total{};
  for (const DecodedFrame& frame : image.frames) total += frame.delay.ticks();
  if (image.frames.size() < 2 || total <= Duration::zero()) return {0, Duration::zero()};
  Duration into = (now - started) % total;
  for (std::size_t i = 0; i < image.frames.size(); ++i) {
    const Duration shown = image.frames[i].delay.ticks();
    if (into < shown) return {i, shown - into};
    into -= shown;
  }
  return {0, image.frames[0].delay.ticks()};
}

}  // namespace

std::uint64_t image_content_hash(std::span<const std::uint8_t> bytes) {
  // FNV-1a over the bytes, then a final mix; the top bit is cleared so that
  // fresh ids (top bit set) never meet a content hash.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ULL;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h & ~(std::uint64_t{1} << 63);
}

std::uint64_t fresh_image_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed) | (std::uint64_t{1} << 63);
}

ImageSource ImageSource::from_bytes(std::vector<std::uint8_t> bytes, const ImageLimits& limits) {
  const auto format = sniff_image_format(bytes);
  ImageSource source = from_bytes(std::move(bytes), ImageFormat::Png, limits);
  source.m_format = format;
  return source;
}

ImageSource ImageSource::from_bytes(std::vector<std::uint8_t> bytes, ImageFormat format, const ImageLimits& limits) {
  ImageSource source;
  source.m_id = image_content_hash(bytes);
  // Other limits make another image: its id mixes them in (the top bit
  // stays clear, as content hashes keep it).
  if (limits != ImageLimits{}) {
    std::uint64_t mixed = source.m_id;
    for (const std::uint64_t part :
         {std::uint64_t{limits.max_side}, limits.max_decoded_bytes, std::uint64_t{limits.max_frames}}) {
      mixed = (mixed ^ part) * 0x100000001b3ULL;
      mixed ^= mixed >> 29;
    }
    source.m_id = mixed & ~(std::uint64_t{1} << 63);
  }
  source.m_format = format;
  source.m_limits = limits;
  source.m_bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return source;
}

ImageSource ImageSource::from_frames(DecodedImage image) {
  ImageSource source;
  source.m_id = fresh_image_id();
  source.m_decoded = std::make_shared<const RenderImage>(RenderImage{source.m_id, std::move(image)});
  return source;
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
/// Eight pixels a step with one byte shuffle; how many pixels it did.
__attribute__((target("avx2"))) std::size_t swap_red_and_blue_avx2(std::uint8_t* data, std::size_t count) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                         2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  std::size_t done = 0;
  for (; done + 8 <= count; done += 8) {
    auto* at = reinterpret_cast<__m256i*>(data + done * 4);
    _mm256_storeu_si256(at, _mm256_shuffle_epi8(_mm256_loadu_si256(at), order));
  }
  return done;
}
#endif

/// RGBA to BGRA in place: AVX2's byte shuffle where the processor has it,
/// then (or else) whole pixels as 32-bit words with masks and shifts, which
/// the compiler vectorises as it can (a byte-wise swap does not, and costs
/// ten times as much on a 1080p frame). A trailing partial pixel is left.
void swap_red_and_blue(std::uint8_t* data, std::size_t count) {
  std::size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2")) done = swap_red_and_blue_avx2(data, count);
#endif
  for (std::size_t i = done; i < count; ++i) {
    std::uint32_t word;
    std::memcpy(&word, data + i * 4, 4);
    // Little-endian: byte 0 (red) is the low byte, byte 2 (blue) the third.
    word = (word & 0xFF00FF00U) | ((word >> 16) & 0xFFU) | ((word & 0xFFU) << 16);
    std::memcpy(data + i * 4, &word, 4);
  }
}

}  // namespace

ImageSource ImageSource::from_video_frame(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels,
                                          PixelOrder order, std::function<void(std::vector<std::uint8_t>)> give_back) {
  if (order == PixelOrder::Rgba) swap_red_and_blue(pixels.data(), pixels.size() / 4);
  DecodedImage image;
  image.width = width;
  image.height = height;
  image.frames.push_back({std::move(pixels), std::chrono::milliseconds(0)});
  if (!give_back) return from_frames(std::move(image));
  ImageSource source;
  source.m_id = fresh_image_id();
  // The record is made mutable, so its last holder may move the buffer out.
  auto* record = new RenderImage{source.m_id, std::move(image)};
  source.m_decoded = std::shared_ptr<const RenderImage>(
      record, [give_back = std::move(give_back)](const RenderImage* shown) mutable {
        std::unique_ptr<RenderImage> owned(const_cast<RenderImage*>(shown));
        if (owned->image.frames.empty()) return;
        try {
          give_back(std::move(owned->image.frames.front().bgra));
        } catch (...) {
          // A return that failed frees the buffer with the record.
        }
      });
  return source;
}

Img img(ImageSource source) { return Img(std::move(source)); }

Img::Placement Img::place(ObjectFit fit, Size image, Bounds bounds) {
  const Bounds whole{{0, 0}, image};
  if (image.width <= 0 || image.height <= 0) return {bounds, whole};
  const float bw = bounds.size.width, bh = bounds.size.height;
  auto centred = [&](Size size) {
    return Bounds{{bounds.origin.x + (bw - size.width) / 2, bounds.origin.y + (bh - size.height) / 2}, size};
  };
  // The picture at `scale`, cut to the element where it overflows.
  auto at_scale = [&](float scale) {
    const Size drawn{std::min(bw, image.width * scale), std::min(bh, image.height * scale)};
    const Size shown{drawn.width / scale, drawn.height / scale};
    return Placement{centred(drawn),
                     Bounds{{(image.width - shown.width) / 2, (image.height - shown.height) / 2}, shown}};
  };
  switch (fit) {
    case ObjectFit::Fill: return {bounds, whole};
    case ObjectFit::Contain: return {centred(image * std::min(bw / image.width, bh / image.height)), whole};
    case ObjectFit::Cover: return at_scale(std::max(bw / image.width, bh / image.height));
    case ObjectFit::None: return at_scale(1);
    case ObjectFit::ScaleDown:
      if (image.width <= bw && image.height <= bh) return at_scale(1);
      return {centred(image * std::min(bw / image.width, bh / image.height)), whole};
  }
  return {bounds, whole};
}

LayoutId Img::request_layout(ElementContext& cx) {
  // Without a size in the style, the element takes the picture's own.
  Size natural;
  if (const auto& decoded = m_source.decoded()) {
    natural = {static_cast<float>(decoded->image.width), static_cast<float>(decoded->image.height)};
  } else if (App* app = cx.app(); app != nullptr && app->has_global<ImageCache>()) {
    const auto& entries = *app->global<ImageCache>().entries;
    if (const auto found = entries.find(m_source.id());
        found != entries.end() && found->second.image && entry_holds(found->second, m_source)) {
      natural = {static_cast<float>(found->second.image->image.width),
                 static_cast<float>(found->second.image->image.height)};
    }
  }
  // The picture's own size is all its measure reads.
  const std::uint64_t content_key = std::uint64_t{std::bit_cast<std::uint32_t>(natural.width)} << 32 |
                                    std::bit_cast<std::uint32_t>(natural.height);
  return cx.request_measured_layout(m_style, [natural](KnownSize, AvailableSize) { return natural; },
                                    MeasuredWidth::Content, content_key | 1ULL << 63);
}

void Img::prepaint(Bounds, ElementContext&) {}

void Img::paint(Bounds bounds, ElementContext& cx) {
  App* app = cx.app();
  if (app == nullptr) return;
  // A source made by no factory holds neither bytes nor frames: there is
  // nothing to decode, so it draws like a refused file and takes no entry.
  if (!m_source.bytes() && !m_source.decoded()) {
    if (cx.recording()) cx.dump(std::string("img ").append(format_bounds(bounds)).append(" failed"));
    return;
  }
  auto& entries = cache_of(*app);
  auto found = entries.find(m_source.id());
  if (found == entries.end()) {
    sweep_released_frames(app->global<ImageCache>());
    ImageCache::Entry entry;
    if (m_source.decoded()) {
      entry.status = ImageCache::Entry::Status::Ready;
      entry.frames = m_source.decoded();
      entry.from_frames = true;
    }
    entry.bytes = m_source.bytes();
    entry.limits = m_source.limits();
    found = entries.emplace(m_source.id(), std::move(entry)).first;
    if (!m_source.decoded()) start_decode(*app, m_source);
  } else if (!entry_holds(found->second, m_source)) {
    // Another picture under the same id: nothing is drawn for this one.
    if (cx.recording()) cx.dump(std::string("img ").append(format_bounds(bounds)).append(" failed"));
    return;
  }
  ImageCache::Entry& entry = found->second;
  if (entry.status == ImageCache::Entry::Status::Loading && cx.window() != nullptr &&
      std::find(entry.waiting.begin(), entry.waiting.end(), cx.window()->id()) == entry.waiting.end()) {
    entry.waiting.push_back(cx.window()->id());
  }
  if (entry.status != ImageCache::Entry::Status::Ready) {
    if (cx.recording()) {
      cx.dump(std::string("img ").append(format_bounds(bounds)).append(
          entry.status == ImageCache::Entry::Status::Loading ? " loading" : " failed"));
    }
    return;
  }

  // Decoded frames are drawn from the source, which holds them.
  const std::shared_ptr<const RenderImage>& shown_image = m_source.decoded() ? m_source.decoded() : entry.image;
  if (!shown_image) return;
  const DecodedImage& image = shown_image->image;
  const Instant now = app->foreground_executor().now();
  if (!entry.started) entry.started = now;
  Instant started = *entry.started;
  // Inside an element with an id the animation counts from when it was first
  // drawn under that id: giving the element a new id (a replay) starts it again
  // at its first frame, while the same picture under other ids runs on.
  if (const GlobalElementId owner = cx.current_global_id(); owner.hash != 0 && image.frames.size() > 1) {
    auto starts = cx.element_state<ImageStarts>(owner);
    started = starts->started.try_emplace(m_source.id(), now).first->second;
  }
  const auto [frame, remaining] = current_frame(image, started, now);
  if (remaining > Duration::zero() && cx.window() != nullptr) {
    std::weak_ptr<App> weak = app->weak_from_this();
    const WindowId window = cx.window()->id();
    detail::dispatch_on_main_thread_after(app->foreground_executor().dispatcher(), remaining, [weak, window] {
      if (const auto live = weak.lock()) {
        if (Window* target = live->window(window)) target->refresh();
      }
    });
  }

  const Size size{static_cast<float>(image.width), static_cast<float>(image.height)};
  const Placement placement = place(m_fit, size, bounds);
  if (cx.recording()) {
    char line[160];
    std::snprintf(line, sizeof line, "img %s drawn=%s frame=%zu/%zu", format_bounds(bounds).c_str(),
                  format_bounds(placement.bounds).c_str(), frame, image.frames.size());
    cx.dump(line);
  }
  const DecodedFrame& pixels = image.frames[frame];
  if (pixels.bgra.size() < std::size_t{image.width} * image.height * 4) return;
  const SpriteAtlasKey key{ImageKey{m_source.id(), static_cast<std::uint32_t>(frame)}};
  const auto build = [&]() -> std::expected<std::optional<AtlasImage>, AtlasError> {
    return AtlasImage{static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height), pixels.bgra};
  };
  // Decoded frames' tiles go with the frames once their last source lets
  // go (a redrawn picture is a new image); encoded pictures' stay until
  // they are dropped, as the cache keeps their pixels for any caller.
  auto tile = m_source.decoded()
                  ? cx.sprite_atlas().get_or_insert_held(key, build, std::weak_ptr<const void>(m_source.decoded()))
                  : cx.sprite_atlas().get_or_insert_with(key, build);
  // A picture the atlas cannot hold (larger than its textures) is not drawn.
  if (!tile || !*tile) return;
  SpriteTile shown = **tile;
  // Only the part of the picture that shows (Cover and None cut it).
  shown.x += static_cast<std::int32_t>(std::lround(placement.source.origin.x));
  shown.y += static_cast<std::int32_t>(std::lround(placement.source.origin.y));
  shown.width = std::max(1, static_cast<std::int32_t>(std::lround(placement.source.size.width)));
  shown.height = std::max(1, static_cast<std::int32_t>(std::lround(placement.source.size.height)));
  cx.with_opacity(m_style.opacity, [&] {
    cx.with_content_mask(bounds, [&] { cx.paint_image(placement.bounds, m_style.corner_radii, shown, m_grayscale); });
  });
}

void Window::drop_image(std::uint64_t image_id) {
  std::size_t frames = 1;
  if (m_app.has_global<ImageCache>()) {
    auto& entries = *m_app.global<ImageCache>().entries;
    if (const auto found = entries.find(image_id); found != entries.end()) {
      if (found->second.image) frames = std::max<std::size_t>(1, found->second.image->image.frames.size());
      if (const auto held = found->second.frames.lock()) frames = std::max<std::size_t>(1, held->image.frames.size());
      entries.erase(found);
    }
  }
  for (std::size_t frame = 0; frame < frames; ++frame) {
    m_cx->sprite_atlas().remove(SpriteAtlasKey{ImageKey{image_id, static_cast<std::uint32_t>(frame)}});
  }
}

}  // namespace veska::quirn
