// The second process of the account-file tests: enqueues messages into a
// session's outbox with the same protection as the test program: the test
// scramble, or with "--keyring <lock folder>" the real keyring protection.
//
//   veska_account_files_probe <folder> <account> <session> <first> <count> [--keyring <lock folder>]
//
// Enqueues the keys `first` .. `first + count - 1` (see `queued_key`) and
// prints one line per refusal; exits 0 when every enqueue succeeded.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "account_files_support.hpp"
#include "outbox_support.hpp"
#include "veska/desktop/account_files/outbox.hpp"
#include "veska/platform/keyring_protection.hpp"

int main(int argc, char** argv) {
  using namespace veska::desktop;
  namespace support = veska::desktop::testing;
  if (argc == 8 && std::string(argv[6]) == "--keyring") {
    veska::platform::install_private_data_protection(std::make_unique<veska::platform::KeyringProtection>(argv[7]));
  } else if (argc == 6) {
    support::scramble_protection();
  } else {
    return 2;
  }
  AccountFilesScope scope{argv[1], *Uuid::parse(argv[2]), *Uuid::parse(argv[3])};
  const int first = std::atoi(argv[4]);
  const int count = std::atoi(argv[5]);
  int failures = 0;
  for (int i = first; i < first + count; ++i) {
    auto queued = Mailbox::enqueue(scope, support::queued_entry(i));
    if (!queued) {
      std::printf("%d: %s\n", i, queued.error().message.c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
