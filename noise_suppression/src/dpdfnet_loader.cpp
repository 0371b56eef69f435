// Loading of a DPDFNet tier: raw inflate of the stored stream, the "DPW7"
// weights container to a flat float array, the engine handle, the start state.

#include <zlib.h>

#include <cstring>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "embedded_weights.hpp"
#include "veska/noise_suppression/dpdfnet_model.hpp"

namespace veska::noise_suppression {

namespace {

// A cursor over the container's little-endian fields.
class Cursor {
 public:
  // Only a view is kept: the bytes must outlive the cursor.
  explicit Cursor(std::string_view bytes) : m_bytes(bytes) {}
  bool u8(std::uint8_t& out) { return take(&out, 1); }
  bool u16(std::uint16_t& out) {
    std::uint8_t b[2];
    if (!take(b, 2)) return false;
    // Built by shifts, so the host's byte order does not matter: bytes 34 12 (hex) give 0x1234.
    out = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool u32(std::uint32_t& out) {
    std::uint8_t b[4];
    if (!take(b, 4)) return false;
    out = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
          (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }
  bool f32(float& out) {
    std::uint32_t bits = 0;
    if (!u32(bits)) return false;
    // Copies the bit pattern; a cast would convert the integer's value instead.
    std::memcpy(&out, &bits, 4);
    return true;
  }
  [[nodiscard]] std::size_t position() const { return m_at; }
  [[nodiscard]] std::size_t remaining() const { return m_bytes.size() - m_at; }
  // Unchecked, unlike the reads: the caller compares n with remaining() first. A position past the
  // end would make remaining() wrap to a huge number.
  void skip(std::size_t n) { m_at += n; }

 private:
  // All or nothing: on a short read neither the position nor the output changes.
  bool take(void* out, std::size_t n) {
    if (remaining() < n) return false;
    std::memcpy(out, m_bytes.data() + m_at, n);
    m_at += n;
    return true;
  }
  std::string_view m_bytes;
  std::size_t m_at = 0;
};

// One quantised matrix and its place in the flat weights array. A record takes 9 bytes in the
// container. Layout 0 is row by row; any other value means blocks of 64 columns, each block stored
// row by row.
struct Region {
  std::uint32_t offset;
  std::uint16_t rows;
  std::uint16_t cols;
  std::uint8_t layout;
};

constexpr const char* kEndOfFile = "Неожиданный конец файла весов DPDFNet";
constexpr const char* kOutOfArray = "Выход за пределы массива весов DPDFNet";

}  // namespace

std::expected<std::string, std::string> inflate_raw(std::span<const std::uint8_t> stream,
                                                    std::size_t first_capacity) {
  z_stream z{};
  // Negative window bits select raw deflate, with no zlib header or checksum, and a 32 KiB window.
  // The zeroed z_stream makes zlib use its default allocator.
  if (inflateInit2(&z, -15) != Z_OK) return std::unexpected("Не удалось распаковать веса DPDFNet: out of memory");
  std::string out;
  out.resize(first_capacity);
  std::size_t produced = 0;
  std::size_t consumed = 0;
  constexpr std::size_t kInputChunk = 32 * 1024;
  unsigned char input[kInputChunk];
  int rc = Z_OK;
  while (true) {
    // Refills only once zlib has used up the chunk, since next_in still points into this buffer.
    if (z.avail_in == 0 && consumed < stream.size()) {
      const std::size_t n = std::min(kInputChunk, stream.size() - consumed);
      std::memcpy(input, stream.data() + consumed, n);
      consumed += n;
      z.next_in = input;
      z.avail_in = static_cast<uInt>(n);
    }
    // The added constant lets growth start from a capacity of 0: 0, 65,536, 196,608. Resizing may
    // move the buffer, so next_out is computed anew in every pass.
    if (produced == out.size()) out.resize(out.size() * 2 + 65536);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    // avail_out is a uInt, so a larger buffer is offered in slices of at most 1 GiB.
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, 1u << 30));
    const uInt before = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    produced += before - z.avail_out;
    // Input bytes after the end marker are ignored.
    if (rc == Z_STREAM_END) break;
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
      inflateEnd(&z);
      return std::unexpected("Не удалось распаковать веса DPDFNet: corrupt deflate stream");
    }
    if (rc == Z_MEM_ERROR) {
      inflateEnd(&z);
      return std::unexpected("Не удалось распаковать веса DPDFNet: out of memory");
    }
    // zlib may still hold output after the last input byte went in: it goes
    // on while the output filled up. With room left and no input left, the
    // stream is cut short.
    const bool output_filled = z.avail_out == 0;
    // Z_BUF_ERROR is not fatal in zlib and has no branch of its own; a stall for lack of input
    // ends here. An empty stream leaves in the first pass and is reported as incomplete.
    if (!output_filled && z.avail_in == 0 && consumed == stream.size()) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::unexpected("Не удалось распаковать веса DPDFNet: incomplete deflate stream");
  out.resize(produced);
  return out;
}

std::expected<std::unique_ptr<float[]>, std::string> decode_dpw7_container(int tier, std::size_t weight_count,
                                                                            std::string_view bytes) {
  // 28 bytes are the 4-byte tag and six 32-bit fields, so the header reads below cannot run short
  // and their results are dropped.
  if (bytes.size() < 28 || bytes.substr(0, 4) != "DPW7") return std::unexpected("Повреждён заголовок весов DPDFNet");
  Cursor cur(bytes);
  cur.skip(4);
  std::uint32_t id = 0, count = 0, regions = 0, fp32 = 0, columns = 0, quantised = 0;
  (void)cur.u32(id);
  (void)cur.u32(count);
  (void)cur.u32(regions);
  (void)cur.u32(fp32);
  (void)cur.u32(columns);
  (void)cur.u32(quantised);
  if (id != static_cast<std::uint32_t>(tier) || count != weight_count) {
    return std::unexpected("Несовпадение метаданных весов DPDFNet (id=" + std::to_string(id) + ", count=" + std::to_string(count) + ")");
  }
  // Added in 64 bits: in 32 bits a large pair could wrap round to the expected count. The filling
  // at the end relies on this sum.
  if (static_cast<std::uint64_t>(fp32) + quantised != weight_count) {
    return std::unexpected("Несовпадение суммы элементов весов DPDFNet");
  }
  std::vector<Region> table;
  // The region count comes from the file, so the reservation is capped by how many 9-byte records
  // the remaining bytes could hold.
  table.reserve(std::min<std::size_t>(regions, cur.remaining() / 9 + 1));
  for (std::uint32_t i = 0; i < regions; ++i) {
    Region r{};
    if (!cur.u32(r.offset) || !cur.u16(r.rows) || !cur.u16(r.cols)) return std::unexpected(kEndOfFile);
    if (!cur.u8(r.layout)) return std::unexpected("Обрезана таблица регионов DPDFNet");
    table.push_back(r);
  }
  // The arrays are read in place; only their bounds are checked here.
  const std::size_t fp32_at = cur.position();
  // Dividing the remaining size, rather than multiplying the count, rules out overflow. The
  // sections follow in fixed order: FP32 values, one extreme per column, one row number per
  // column, then the quantised bytes.
  if (cur.remaining() / 4 < fp32) return std::unexpected(kEndOfFile);
  cur.skip(static_cast<std::size_t>(fp32) * 4);
  const std::size_t extremes_at = cur.position();
  if (cur.remaining() / 4 < columns) return std::unexpected(kEndOfFile);
  cur.skip(static_cast<std::size_t>(columns) * 4);
  const std::size_t rows_at = cur.position();
  if (cur.remaining() / 2 < columns) return std::unexpected(kEndOfFile);
  cur.skip(static_cast<std::size_t>(columns) * 2);
  const std::size_t bytes_at = cur.position();
  if (cur.remaining() < quantised) return std::unexpected("Обрезан массив квантованных весов DPDFNet");

  auto weights = std::make_unique<float[]>(weight_count);
  // Marks the slots written from quantised data; the rest take FP32 values afterwards.
  std::vector<std::uint8_t> filled(weight_count, 0);
  // Both counters run on across regions: columns and their bytes lie one after another in table
  // order, column by column, whatever the region's layout.
  std::size_t column = 0;
  std::size_t byte = 0;
  Cursor extremes(bytes.substr(extremes_at));
  Cursor extreme_rows(bytes.substr(rows_at));
  const auto* q = reinterpret_cast<const std::int8_t*>(bytes.data() + bytes_at);
  for (const Region& r : table) {
    // Without columns there is nothing to read, and cols - 1 below would be negative.
    if (r.cols == 0) continue;
    // With no rows, the position of the last element would fall before the offset. Such a region
    // writes nothing, yet each of its columns still uses up an extreme and a row number.
    if (r.rows > 0) {
      // The last element is the farthest in both layouts.
      const std::uint64_t last = r.layout == 0
                                     ? static_cast<std::uint64_t>(r.offset) +
                                           static_cast<std::uint64_t>(r.rows) * r.cols - 1
                                     : static_cast<std::uint64_t>(r.offset) +
                                           static_cast<std::uint64_t>((r.cols - 1) / 64) * r.rows * 64 +
                                           static_cast<std::uint64_t>(r.rows - 1) * 64 + (r.cols - 1) % 64;
      if (last >= weight_count) return std::unexpected(kOutOfArray);
    }
    for (std::size_t c = 0; c < r.cols; ++c) {
      if (column >= columns) return std::unexpected("Выход за пределы столбцов DPDFNet");
      if (byte + r.rows > quantised) return std::unexpected(kOutOfArray);
      float e = 0.0f;
      // These reads cannot fail: column < columns was just checked, and both sections were
      // measured above.
      std::uint16_t k = 0;
      (void)extremes.f32(e);
      (void)extreme_rows.u16(k);
      // Byte 63 stands for the column's extreme in magnitude: with e = -1.26 the step is 0.02, and
      // byte -50 becomes -1.0. A zero or NaN extreme gives step 1, so the bytes are taken as they
      // are.
      const float s = (e == 0.0f || std::isnan(e)) ? 1.0f : std::fabs(e) / 63.0f;
      for (std::size_t row = 0; row < r.rows; ++row) {
        // Row 2, column 70 of a 3 x 100 region: row by row it is 2*100 + 70 = 270; in blocks it is
        // 1*3*64 + 2*64 + 6 = 326, both counted from the offset.
        const std::size_t at =
            r.layout == 0 ? r.offset + row * r.cols + c : r.offset + (c / 64) * r.rows * 64 + row * 64 + c % 64;
        // Row k takes the extreme exactly, free of rounding, but its byte is still present in the
        // data and must be stepped over.
        weights[at] = row == k ? e : static_cast<float>(q[byte]) * s;
        filled[at] = 1;
        ++byte;
      }
      ++column;
    }
  }
  Cursor values(bytes.substr(fp32_at));
  std::uint32_t used = 0;
  for (std::size_t i = 0; i < weight_count; ++i) {
    if (filled[i] != 0) continue;
    // The quantised bytes fill at most `quantised` slots, so at least fp32 slots are open here.
    // Getting through the loop therefore means exactly fp32 were open: every quantised byte was
    // used and no two regions overlapped.
    if (used == fp32) return std::unexpected("Недостаточно FP32-элементов DPDFNet");
    (void)values.f32(weights[i]);
    ++used;
  }
  return weights;
}

std::expected<DpdfnetModel, std::string> load_dpdfnet_model_from_stream(bool tier8,
                                                                         std::span<const std::uint8_t> stream) {
  const int tier = tier8 ? 8 : 2;
  const char* name = tier8 ? "dpdfnet8_48khz_hr" : "dpdfnet2_48khz_hr";
  const DpdfnetDescriptor* d = dpdfnet_descriptor(tier);
  if (d == nullptr) return std::unexpected(std::string("Модель ") + name + " недоступна в нативном движке");
  if (d->abi_version != 1) return std::unexpected("Несовместимая версия ABI DPDFNet: " + std::to_string(d->abi_version));
  // DpdfnetModel has its frame, bin and hop sizes compiled in, so a descriptor with other sizes
  // cannot be run.
  if (d->sample_rate != 48000 || d->hop_size != 480 || d->spectrum_len != 962) {
    return std::unexpected("Некорректная конфигурация спектра DPDFNet");
  }
  if (dpdfnet_supported() == 0) return std::unexpected("Процессор не поддерживается движком DPDFNet");
  const auto count = static_cast<std::size_t>(d->weight_count);
  std::unique_ptr<float[]> weights;
  {
    // The first buffer allows one byte per weight plus 256 KiB; inflate_raw enlarges it if needed.
    // The enclosing block frees the inflated bytes before the engine makes its own copy of the
    // weights, which lowers the peak memory.
    auto bytes = inflate_raw(stream, count + 262144);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    auto decoded = decode_dpw7_container(tier, count, *bytes);
    if (!decoded) return std::unexpected(std::move(decoded).error());
    weights = std::move(*decoded);
  }
  DpdfnetHandle* handle = dpdfnet_create(tier, weights.get(), count);
  weights.reset();
  if (handle == nullptr) return std::unexpected(std::string("Не удалось инициализировать модель ") + d->name);
  auto state = std::make_unique<float[]>(static_cast<std::size_t>(d->state_len));
  if (dpdfnet_init_state(tier, state.get()) != 0) {
    // No model owns the handle yet, so this path has to free it; from the return below on, the
    // model does.
    dpdfnet_free(handle);
    return std::unexpected(std::string("Не удалось инициализировать состояние ") + d->name);
  }
  return DpdfnetModel(handle, std::move(state), tier8);
}

std::expected<DpdfnetModel, std::string> load_dpdfnet_model(bool tier8) {
  return load_dpdfnet_model_from_stream(tier8, tier8 ? embedded_dpdfnet8_stream() : embedded_dpdfnet2_stream());
}

}  // namespace veska::noise_suppression
