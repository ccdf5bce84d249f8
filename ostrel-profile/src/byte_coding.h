// The byte form of the partial results that are moved between processes: unsigned numbers as
// little-endian base-128 varints, texts behind their length, and a closing check sum over
// everything before it. A reader never trusts a length: every count is held against the bytes
// that are left before anything is reserved, so a damaged string costs no more memory than its
// own size.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel_profile::detail {

/// FNV-1a over `bytes`. Each step is a bijection of the state, so two byte strings of one length
/// that differ in a single byte always sum differently: every one-byte damage is caught.
[[nodiscard]] inline std::uint64_t check_sum(std::span<const std::byte> bytes) noexcept {
  std::uint64_t sum = 0xcbf2'9ce4'8422'2325u;
  for (const std::byte b : bytes) {
    sum ^= std::to_integer<std::uint64_t>(b);
    sum *= 0x0000'0100'0000'01b3u;
  }
  return sum;
}

class ByteWriter {
 public:
  void reserve(std::size_t bytes) { bytes_.reserve(bytes); }

  void number(std::uint64_t value) {
    while (value >= 0x80) {
      bytes_.push_back(static_cast<std::byte>(value | 0x80));
      value >>= 7;
    }
    bytes_.push_back(static_cast<std::byte>(value));
  }

  void text(std::string_view value) {
    number(value.size());
    const auto* first = reinterpret_cast<const std::byte*>(value.data());
    bytes_.insert(bytes_.end(), first, first + value.size());
  }

  void raw(std::string_view value) {
    const auto* first = reinterpret_cast<const std::byte*>(value.data());
    bytes_.insert(bytes_.end(), first, first + value.size());
  }

  /// Appends bytes another writer wrote, as they are.
  void append(std::span<const std::byte> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  [[nodiscard]] std::span<const std::byte> bytes() const noexcept { return bytes_; }
  void clear() noexcept { bytes_.clear(); }

  /// Doubles travel as their bit pattern, so that a value comes back identical.
  void real(double value) { number(std::bit_cast<std::uint64_t>(value)); }

  /// Appends the check sum of everything written and hands the bytes over.
  [[nodiscard]] std::vector<std::byte> finish() && {
    const std::uint64_t sum = check_sum(bytes_);
    for (int shift = 0; shift < 64; shift += 8) {
      bytes_.push_back(static_cast<std::byte>(sum >> shift));
    }
    return std::move(bytes_);
  }

 private:
  std::vector<std::byte> bytes_;
};

/// Reads what `ByteWriter` wrote. Once a read fails the reader stays failed and every further
/// read gives 0 or an empty text, so a caller checks `failed()` once at the end of a record.
class ByteReader {
 public:
  /// Takes the whole byte string, check sum included; a string whose sum does not match, or that
  /// is too short to hold one, is failed from the start.
  explicit ByteReader(std::span<const std::byte> bytes) noexcept {
    if (bytes.size() < 8) {
      failed_ = true;
      return;
    }
    const auto body = bytes.first(bytes.size() - 8);
    std::uint64_t stored = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      stored |= std::to_integer<std::uint64_t>(bytes[body.size() + i]) << (8 * i);
    }
    if (stored != check_sum(body)) {
      failed_ = true;
      return;
    }
    rest_ = body;
  }

  /// Reads a part of a byte string whose check sum was already checked by another reader.
  [[nodiscard]] static ByteReader unsealed(std::span<const std::byte> body) noexcept {
    return ByteReader(body, Unsealed{});
  }

  [[nodiscard]] bool failed() const noexcept { return failed_; }
  /// The bytes not read yet; none once failed.
  [[nodiscard]] std::span<const std::byte> rest() const noexcept { return rest_; }
  [[nodiscard]] bool at_end() const noexcept { return rest_.empty(); }
  [[nodiscard]] std::size_t left() const noexcept { return rest_.size(); }

  /// A number no larger than `limit`; a larger one, or one that runs off the end or past ten
  /// bytes, fails the reader.
  std::uint64_t number(std::uint64_t limit = ~std::uint64_t{0}) noexcept {
    std::uint64_t value = 0;
    for (unsigned shift = 0; !failed_; shift += 7) {
      if (rest_.empty() || shift > 63) return fail();
      const auto b = std::to_integer<std::uint64_t>(rest_.front());
      rest_ = rest_.subspan(1);
      if (shift == 63 && b > 1) return fail();
      // One encoding per number: a last byte of 0 after others only pads. Taking it would let
      // a byte form pass the size checks of its counts with fewer items than they assume, and
      // differ from what its partial writes back.
      if (shift > 0 && b == 0) return fail();
      value |= (b & 0x7f) << shift;
      if ((b & 0x80) == 0) break;
    }
    if (failed_ || value > limit) return fail();
    return value;
  }

  /// A count of items that take at least `least_bytes` each, so that no count can claim more
  /// items than the bytes left could hold.
  std::uint64_t count(std::size_t least_bytes) noexcept {
    return number(rest_.size() / (least_bytes == 0 ? 1 : least_bytes));
  }

  std::string_view text() noexcept {
    // The length's own bytes are gone once it is read: the rest is held against what is left.
    const std::uint64_t size = number();
    if (failed_ || size > rest_.size()) {
      fail();
      return {};
    }
    const auto bytes = rest_.first(static_cast<std::size_t>(size));
    rest_ = rest_.subspan(static_cast<std::size_t>(size));
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }

  /// Whether the next bytes are `expected`, consuming them.
  bool expect(std::string_view expected) noexcept {
    if (failed_ || rest_.size() < expected.size() ||
        std::memcmp(rest_.data(), expected.data(), expected.size()) != 0) {
      fail();
      return false;
    }
    rest_ = rest_.subspan(expected.size());
    return true;
  }

  double real() noexcept { return std::bit_cast<double>(number()); }

  /// Marks the input refused, for a check of the caller's; returns 0 for convenience.
  std::uint64_t fail() noexcept {
    failed_ = true;
    rest_ = {};
    return 0;
  }

 private:
  struct Unsealed {};
  ByteReader(std::span<const std::byte> body, Unsealed /*tag*/) noexcept : rest_(body) {}

  std::span<const std::byte> rest_;
  bool failed_ = false;
};

}  // namespace ostrel_profile::detail
