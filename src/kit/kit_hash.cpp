/*
 * Computes SHA-256 piece by piece through function pointers of a libcrypto loaded at run time, and
 * turns bytes into hex. Start makes the digest context, Update may follow any number of times, and
 * FinishHex ends the stream; a finished or moved-from stream answers further calls with an error.
 */
#include "kit/kit_hash.h"

#include "device/crypto_library.h"

namespace varo {

struct Sha256Stream::Ctx {
  const CryptoLibrary* lib = nullptr;
  EVP_MD_CTX* md = nullptr;
  ~Ctx() {
    if (md) lib->md_ctx_free(md);
  }
};

Sha256Stream::Sha256Stream(std::unique_ptr<Ctx> ctx) : ctx_(std::move(ctx)) {}
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;
// Defined here, like the moves, because unique_ptr needs the complete Ctx to delete it.
Sha256Stream::~Sha256Stream() = default;

Result<Sha256Stream> Sha256Stream::Start() {
  auto lib = LoadCryptoLibrary();
  if (!lib) return lib.error();
  auto ctx = std::make_unique<Ctx>();
  ctx->lib = *lib;
  ctx->md = ctx->lib->md_ctx_new();
  if (!ctx->md || ctx->lib->digest_init(ctx->md, ctx->lib->evp_sha256(), nullptr) != 1) {
    return Error("sha256: the digest could not be started");
  }
  return Sha256Stream(std::move(ctx));
}

Error Sha256Stream::Update(std::string_view data) {
  if (!ctx_ || !ctx_->md) return Error("sha256: the digest is finished");
  if (ctx_->lib->digest_update(ctx_->md, data.data(), data.size()) != 1) return Error("sha256: update failed");
  return Error();
}

Result<std::string> Sha256Stream::FinishHex() {
  if (!ctx_ || !ctx_->md) return Error("sha256: the digest is finished");
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  int ok = ctx_->lib->digest_final(ctx_->md, out, &len);
  // Freed whether or not the final step worked; the null pointer then marks the stream as finished
  // and keeps ~Ctx from freeing it again.
  ctx_->lib->md_ctx_free(ctx_->md);
  ctx_->md = nullptr;
  if (ok != 1 || len != 32) return Error("sha256: the digest could not be finished");
  return HexOf(std::string_view(reinterpret_cast<const char*>(out), len));
}

std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps the index in range: byte 0xAB gives 'a' (10) and 'b' (11), where a
  // negative char would index before the table.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace varo
