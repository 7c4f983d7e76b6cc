#include "imaging/png_writer.h"

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <string_view>

namespace tallowick {
namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Appends a chunk whose data already sits at out[start + 8, end): writes the
// length and type in front of it and the CRC after it.
void close_chunk(std::vector<uint8_t>& out, size_t start, std::string_view type) {
  const auto length = static_cast<uint32_t>(out.size() - start - 8);
  for (int i = 0; i < 4; ++i) {
    out[start + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
    out[start + 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(type[static_cast<size_t>(i)]);
  }
  const uLong crc = crc32_z(0, out.data() + start + 4, length + 4);
  put_u32(out, static_cast<uint32_t>(crc));
}

void open_chunk(std::vector<uint8_t>& out, size_t& start) {
  start = out.size();
  out.resize(out.size() + 8);
}

// One compressor per thread, reset between pictures: starting a compressor
// allocates and clears a quarter of a megabyte, more than a small picture costs
// to compress. A reset stream compresses exactly as a new one does.
class Compressor {
 public:
  Compressor() = default;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() { stop(); }

  // The stream, ready for a new picture at `level`; null when it cannot start.
  z_stream* start(int level) {
    if (started_ && level_ == level) {
      if (deflateReset(&z_) == Z_OK) return &z_;
      stop();
    }
    stop();
    z_ = z_stream{};
    // Run-length matches only: after the Up filter a picture of flat areas is
    // mostly runs, and this strategy finds them several times faster than a
    // full search.
    if (deflateInit2(&z_, level, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return nullptr;
    started_ = true;
    level_ = level;
    return &z_;
  }
  void stop() {
    if (started_) deflateEnd(&z_);
    started_ = false;
  }
  std::vector<uint8_t>& buffer() { return buffer_; }

 private:
  z_stream z_{};
  bool started_ = false;
  int level_ = 0;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(65536);
};

}  // namespace

Result<std::vector<uint8_t>> encode_png_direct(uint32_t width, uint32_t height, uint32_t channels,
                                               std::span<const uint8_t> pixels, int level) {
  if (width == 0 || height == 0 || (channels != 1 && channels != 4) ||
      pixels.size() != uint64_t{width} * height * channels) {
    return fail(fmt::format("cannot encode an image of {}x{} pixels", width, height));
  }
  const size_t row_bytes = size_t{width} * channels;
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  size_t start = 0;
  open_chunk(out, start);
  put_u32(out, width);
  put_u32(out, height);
  const std::array<uint8_t, 5> rest = {8, static_cast<uint8_t>(channels == 4 ? 6 : 0), 0, 0, 0};
  out.insert(out.end(), rest.begin(), rest.end());
  close_chunk(out, start, "IHDR");

  thread_local Compressor compressor;
  z_stream* stream = compressor.start(level);
  if (!stream) return fail("failed to start the PNG compressor");
  z_stream& z = *stream;
  open_chunk(out, start);
  std::vector<uint8_t> row(row_bytes + 1);
  std::vector<uint8_t>& buffer = compressor.buffer();
  // Feeds `size` bytes to the compressor and appends what it gives back.
  auto deflate_some = [&](const uint8_t* data, size_t size, int flush) -> bool {
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    for (;;) {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return false;
      out.insert(out.end(), buffer.data(), z.next_out);
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) {
        return true;
      }
    }
  };
  bool ok = true;
  for (uint32_t y = 0; y < height && ok; ++y) {
    const uint8_t* current = pixels.data() + row_bytes * y;
    if (y == 0) {
      row[0] = 0;  // None
      std::copy(current, current + row_bytes, row.begin() + 1);
    } else {
      const uint8_t* above = current - row_bytes;
      row[0] = 2;  // Up
      for (size_t i = 0; i < row_bytes; ++i) {
        row[i + 1] = static_cast<uint8_t>(current[i] - above[i]);
      }
    }
    ok = deflate_some(row.data(), row.size(), Z_NO_FLUSH);
  }
  if (ok) ok = deflate_some(nullptr, 0, Z_FINISH);
  if (!ok) {
    compressor.stop();
    return fail("failed to compress the PNG data");
  }
  close_chunk(out, start, "IDAT");
  open_chunk(out, start);
  close_chunk(out, start, "IEND");
  return out;
}

}  // namespace tallowick
