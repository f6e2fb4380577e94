// Streaming SHA-256 through libcrypto's EVP digests, for kit members of any
// size: the data is fed in pieces and never held whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varo {

class Sha256Stream {
 public:
  // Loads libcrypto on first use; fails when it is missing.
  static Result<Sha256Stream> Start();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;
  ~Sha256Stream();

  Error Update(std::string_view data);
  // The digest as 64 lower-case hex digits; the stream is done afterwards.
  Result<std::string> FinishHex();

 private:
  struct Ctx;
  explicit Sha256Stream(std::unique_ptr<Ctx> ctx);
  std::unique_ptr<Ctx> ctx_;
};

// Lower-case hex of `bytes`.
std::string HexOf(std::string_view bytes);

// The read buffer of every streaming pass over a kit (hashing, copying):
// large enough that system calls cost nothing beside the digest.
inline constexpr std::size_t kKitIoBuffer = std::size_t(4) << 20;

}  // namespace varo
