#include "gzip_output.h"

#include <zlib.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <ios>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace ostrel_cli {

namespace {

// Input is deflated a block at a time, each block on its own and primed with the window of input
// before it, so that blocks are compressed side by side and their output joined in order makes
// one deflate stream: every block but the last ends on a byte boundary (a sync flush), the last
// ends the stream. A megabyte a block: a thread's start and the priming are small beside its
// deflating, and the output is within a thousandth of one stream's (ostrel trace -o t.json.gz of
// a 2.9M-sample table).
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
constexpr std::size_t kWindowBytes = std::size_t{1} << 15;

// The header zlib writes for a stream without a name or a time, from a Unix system.
constexpr std::array<unsigned char, 10> kGzipHeader = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};

[[noreturn]] void zlib_failed(std::string_view what) {
  throw std::runtime_error("cannot compress the answer: zlib " + std::string(what));
}

// Deflates `input` as a piece of a raw deflate stream, after `window`, the input before it.
std::string deflate_block(std::string_view input, std::string_view window, bool last) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    zlib_failed("failed to start");
  }
  std::string output;
  try {
    if (!window.empty() &&
        deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(window.data()),
                             static_cast<uInt>(window.size())) != Z_OK) {
      zlib_failed("refused the window");
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    output.resize(deflateBound(&stream, static_cast<uLong>(input.size())) + 16);
    std::size_t written = 0;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    while (true) {
      stream.next_out = reinterpret_cast<Bytef*>(output.data() + written);
      stream.avail_out = static_cast<uInt>(output.size() - written);
      const int result = deflate(&stream, flush);
      if (result == Z_STREAM_ERROR) zlib_failed("stream error");
      written = output.size() - stream.avail_out;
      // A sync flush is done once it leaves room; a finish once the stream ends.
      if (last ? result == Z_STREAM_END : stream.avail_out != 0) break;
      output.resize(2 * output.size());
    }
    output.resize(written);
  } catch (...) {
    deflateEnd(&stream);
    throw;
  }
  deflateEnd(&stream);
  return output;
}

// A stream buffer that compresses what it is given into `out` as one gzip member, deflating
// blocks on helper threads while the writer goes on, and writing them out in order.
class GzipBuffer : public std::streambuf {
 public:
  GzipBuffer(std::ostream& out, std::size_t threads) : out_(out) {
    out_.write(reinterpret_cast<const char*>(kGzipHeader.data()), kGzipHeader.size());
    input_.resize(kBlockBytes);
    setp(input_.data(), input_.data() + input_.size());
    for (std::size_t helper = 0; threads > 1 && helper < threads; ++helper) {
      try {
        helpers_.emplace_back([this] { help(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  GzipBuffer(const GzipBuffer&) = delete;
  GzipBuffer& operator=(const GzipBuffer&) = delete;
  ~GzipBuffer() override {
    {
      const std::scoped_lock lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }

  // Deflates what is left and writes the gzip trailer: the CRC and the length of the input.
  void finish() {
    submit(true);
    while (!blocks_.empty()) write_first();
    const auto put_le32 = [this](std::uint64_t value) {
      for (int byte = 0; byte < 4; ++byte)
        out_.put(static_cast<char>((value >> (8 * byte)) & 0xff));
    };
    put_le32(crc_);
    put_le32(length_);
    out_.flush();
  }

 protected:
  int_type overflow(int_type c) override {
    submit(false);
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

 private:
  struct Block {
    std::string input;
    std::string window;
    bool last = false;
    bool started = false;
    bool done = false;
    std::string output;
    uLong crc = 0;
    std::exception_ptr failure;
  };

  static void deflate_into(Block& block) {
    block.output = deflate_block(block.input, block.window, block.last);
    block.crc = crc32_z(0, reinterpret_cast<const Bytef*>(block.input.data()), block.input.size());
  }

  // Makes a block of the input gathered, and keeps the window it ends with for the next.
  void submit(bool last) {
    Block block;
    block.input.assign(pbase(), pptr());
    block.window = window_;
    block.last = last;
    const std::string_view input = block.input;
    if (input.size() >= kWindowBytes) {
      window_.assign(input.substr(input.size() - kWindowBytes));
    } else {
      window_.append(input);
      if (window_.size() > kWindowBytes) window_.erase(0, window_.size() - kWindowBytes);
    }
    setp(input_.data(), input_.data() + input_.size());
    if (helpers_.empty()) {
      deflate_into(block);
      block.done = true;
      std::unique_lock lock(mutex_);
      blocks_.push_back(std::move(block));
      lock.unlock();
      write_first();
      return;
    }
    {
      const std::scoped_lock lock(mutex_);
      blocks_.push_back(std::move(block));
    }
    changed_.notify_all();
    // Two blocks a helper in the works at most: the memory held stays within a few megabytes a
    // thread, however large the answer.
    while (blocks_.size() > 2 * helpers_.size()) write_first();
  }

  // Waits for the first block, writes it and lets it go.
  void write_first() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return blocks_.front().done; });
    Block block = std::move(blocks_.front());
    blocks_.pop_front();
    lock.unlock();
    if (block.failure) std::rethrow_exception(block.failure);
    out_.write(block.output.data(), static_cast<std::streamsize>(block.output.size()));
    crc_ = crc32_combine(crc_, block.crc, static_cast<z_off_t>(block.input.size()));
    length_ += block.input.size();
  }

  // A helper: deflates the first block not taken yet, until told to stop.
  void help() {
    std::unique_lock lock(mutex_);
    while (true) {
      Block* block = nullptr;
      changed_.wait(lock, [&] {
        for (Block& candidate : blocks_) {
          if (!candidate.started) {
            block = &candidate;
            break;
          }
        }
        return stop_ || block != nullptr;
      });
      if (stop_) return;
      block->started = true;
      lock.unlock();
      // A block stays where it is in the deque until it is done: only the first, once done,
      // is taken out, and blocks are added at the back, which moves none.
      try {
        deflate_into(*block);
      } catch (...) {
        block->failure = std::current_exception();
      }
      lock.lock();
      block->done = true;
      changed_.notify_all();
    }
  }

  std::ostream& out_;
  std::string input_;
  std::string window_;
  uLong crc_ = crc32(0, nullptr, 0);
  std::uint64_t length_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> blocks_;
  bool stop_ = false;
  // Last, so that the helpers are joined before anything they use goes.
  std::vector<std::jthread> helpers_;
};

}  // namespace

bool wants_gzip(std::string_view path) noexcept { return path.ends_with(".gz"); }

void write_gzip(std::ostream& out, const std::function<void(std::ostream&)>& write,
                std::size_t threads) {
  GzipBuffer buffer(out, threads);
  std::ostream compressed(&buffer);
  // What the buffer throws reaches the caller rather than leaving the stream bad and the member
  // short of a block.
  compressed.exceptions(std::ios::badbit);
  write(compressed);
  compressed.flush();
  buffer.finish();
}

}  // namespace ostrel_cli
