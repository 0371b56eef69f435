/*
 * Turns the configured base64 key text into raw key bytes and checks a detached Ed25519 signature
 * over a complete message with OpenSSL; the bytes from the first step are the key for the second.
 */
#include "veska/desktop/updates/signature.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "veska/base/text.hpp"

namespace veska::desktop::updates {

std::optional<std::string> decode_public_key(const UpdateSettings& settings) {
  // The default key text ends in a newline, hence the trim. The key's length is checked later, in
  // verify_ed25519.
  return decode_base64(base::trim_white_space(settings.public_key_text));
}

bool verify_ed25519(std::span<const std::byte> message, std::string_view public_key,
                    std::span<const std::byte> signature) {
  if (public_key.size() != k_public_key_size || signature.size() != k_signature_size) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
                                  public_key.size()),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, so only
  // exactly 1 counts as verified.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace veska::desktop::updates
