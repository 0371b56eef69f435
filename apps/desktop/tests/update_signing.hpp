/*
 * Makes the signed material that the update tests serve. A SigningKey hands out its public half in
 * the form the settings expect and signs feeds, encode_base64 turns raw bytes into text, and
 * appcast builds the XML to be signed. Signing comes last, since any later change to the feed
 * invalidates the signature.
 */
#pragma once

// Test support for the self-update: an Ed25519 key pair made for the test,
// signing, Base64, and update settings that point at a loopback server.

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "veska/desktop/updates/release.hpp"

namespace veska::desktop::updates::testing {

inline std::string encode_base64(std::string_view bytes) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte. For 64 bytes that is 4 *
  // 22 + 1 = 89.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL, so it is cut off here: 89 becomes 88.
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Each object generates its own key pair, so two of them serve as "right key" and "another key".
// It owns the key through a unique_ptr and therefore cannot be copied.
class SigningKey {
 public:
  SigningKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                         &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen_init(context.get());
    EVP_PKEY_keygen(context.get(), &key);
    // Takes ownership of the key that keygen allocated.
    m_key.reset(key);
  }

  /// The public half as the program holds it: Base64 and a line feed.
  [[nodiscard]] std::string public_key_text() const {
    std::string raw(32, '\0');
    // Passed in as the buffer size and overwritten with the number of bytes written.
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
    return encode_base64(raw) + "\n";
  }

  [[nodiscard]] std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 hashes internally, so the digest must be null, and the message goes to
    // EVP_DigestSign in one piece instead of through updates.
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get());
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return signature;
  }

  [[nodiscard]] std::string sign_base64(std::string_view message) const { return encode_base64(sign(message)); }

 private:
  // The deleter is a function pointer, so it has to be given even while the key is null.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key{nullptr, &EVP_PKEY_free};
};

/// A feed of the accepted shape for one release.
inline std::string appcast(std::string_view origin, std::string_view version, std::string_view length,
                           std::string_view signature_base64) {
  // The version goes into four places: the title, sparkle:version, the download path and the
  // enclosure attribute. Arguments are inserted without escaping, so they must not contain XML
  // special characters.
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Veska</title>
    <item>
      <title>Veska )") + std::string(version) + R"(</title>
      <sparkle:version>)" + std::string(version) + R"(</sparkle:version>
      <enclosure url=")" + std::string(origin) + "/download/windows/x64/" + std::string(version) +
         R"(/VeskaSetup.exe" sparkle:version=")" + std::string(version) + R"(" sparkle:os="windows-x64" length=")" +
         std::string(length) + R"(" type="application/octet-stream" sparkle:edSignature=")" +
         std::string(signature_base64) + R"("/>
    </item>
  </channel>
</rss>
)";
}

}  // namespace veska::desktop::updates::testing
