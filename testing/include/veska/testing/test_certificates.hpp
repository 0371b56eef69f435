#pragma once

#include <expected>
#include <string>
#include <vector>

namespace veska::testing {

/// A CA and a server certificate for "localhost", 127.0.0.1 and any further
/// host names issued by it, made fresh with new keys, as PEM texts.
struct TestCertificates {
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

[[nodiscard]] std::expected<TestCertificates, std::string> make_test_certificates(const std::vector<std::string>& extra_names = {});

}  // namespace veska::testing
