#pragma once
// SHA-512 digests computed piece by piece (OpenSSL's implementation), for
// files too large to hold in memory.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace murla {

using Sha512Digest = std::array<std::uint8_t, 64>;

class Sha512 {
 public:
  Sha512();
  ~Sha512();
  Sha512(Sha512&&) noexcept;
  Sha512& operator=(Sha512&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far; the hasher is spent afterwards.
  Sha512Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace murla
