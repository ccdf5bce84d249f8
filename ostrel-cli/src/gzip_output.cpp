#include "gzip_output.h"

#include <zlib.h>

#include <array>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace ostrel_cli {

namespace {

// A stream buffer that deflates what it is given into `out`. Bytes are gathered in `input_` and
// deflated a buffer at a time, so that a writer's many small writes cost one call each.
class GzipBuffer : public std::streambuf {
 public:
  explicit GzipBuffer(std::ostream& out) : out_(out) {
    // 15 bits of window, plus 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      throw std::runtime_error("cannot compress the answer: zlib failed to start");
    }
    setp(input_.data(), input_.data() + input_.size());
  }
  GzipBuffer(const GzipBuffer&) = delete;
  GzipBuffer& operator=(const GzipBuffer&) = delete;
  ~GzipBuffer() override { deflateEnd(&stream_); }

  // Deflates what is left and writes the gzip trailer.
  void finish() {
    deflate_pending(Z_FINISH);
    out_.flush();
  }

 protected:
  int_type overflow(int_type c) override {
    deflate_pending(Z_NO_FLUSH);
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

 private:
  void deflate_pending(int flush) {
    stream_.next_in = reinterpret_cast<Bytef*>(pbase());
    stream_.avail_in = static_cast<uInt>(pptr() - pbase());
    int result = Z_OK;
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(output_.data());
      stream_.avail_out = static_cast<uInt>(output_.size());
      result = deflate(&stream_, flush);
      if (result == Z_STREAM_ERROR) {
        throw std::runtime_error("cannot compress the answer: zlib stream error");
      }
      out_.write(output_.data(), static_cast<std::streamsize>(output_.size() - stream_.avail_out));
    } while (stream_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    setp(input_.data(), input_.data() + input_.size());
  }

  std::ostream& out_;
  z_stream stream_{};
  std::array<char, 1 << 16> input_{};
  std::array<char, 1 << 16> output_{};
};

}  // namespace

bool wants_gzip(std::string_view path) noexcept { return path.ends_with(".gz"); }

void write_gzip(std::ostream& out, const std::function<void(std::ostream&)>& write) {
  GzipBuffer buffer(out);
  std::ostream compressed(&buffer);
  write(compressed);
  compressed.flush();
  buffer.finish();
}

}  // namespace ostrel_cli
