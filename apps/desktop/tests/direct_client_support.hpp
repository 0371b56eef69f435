#pragma once

// The online root view signed in against the kit's fake chat service without
// a window: its direct chats made by hand (one per peer, indexed), the
// account's outbox file in a temporary folder kept across restarts of the
// client.

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account_files_support.hpp"
#include "online_support.hpp"
#include "veska/client_core/testing/fake_credential_store.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/testing/fake_chat_service.hpp"

namespace veska::desktop::chat_preview::testing {

inline const protocol::Uuid& own_account() {
  static const protocol::Uuid own = protocol::Uuid::parse(k_account).value();
  return own;
}

inline std::string peer_id(std::size_t n) { return person_id(n); }

/// The loopback service with the fake chat routes, and the account's folder.
struct DirectService {
  DirectService() {
    (void)veska::desktop::testing::scramble_protection();
    server->route("GET", "/api/v1/instance", {.chunks = {instance_json()}});
  }
  DirectService(const DirectService&) = delete;
  DirectService& operator=(const DirectService&) = delete;
  ~DirectService() { server->stop(); }

  LocalAppData folders;
  std::unique_ptr<veska::testing::LoopbackServer> server =
      veska::testing::LoopbackServer::start(veska::testing::LoopbackServer::Tls::Off).value();
  veska::testing::FakeChatService chats{*server, std::string(k_account)};

  [[nodiscard]] client_core::Connection connection() const {
    return client_core::Connection{client_core::InstanceInfo::deserialize(instance_json()).value(),
                                   server->base_url() + "/"};
  }
  [[nodiscard]] AccountFilesScope scope() const {
    return AccountFilesScope{.folder = folders.root() / "account",
                             .account_id = own_account(),
                             .session_id = protocol::Uuid::parse(k_session_id).value()};
  }
  /// Requests of `method` whose target holds `part`.
  [[nodiscard]] std::size_t requests(std::string_view method, std::string_view part) const {
    std::size_t count = 0;
    for (const auto& request : server->requests()) {
      if (request.method == method && request.target.find(part) != std::string::npos) ++count;
    }
    return count;
  }
};

/// One chat of the client: a direct chat with peer `peer` (its title the
/// peer's user name) in `status`, or a room chat when `peer` is 0.
struct ClientChat {
  std::size_t peer = 0;
  ConversationStatus status = ConversationStatus::Ready;
};

/// A (re)started client of the service, its chats in the order given.
struct DirectClient {
  DirectClient(DirectService& service, const std::vector<ClientChat>& chats) {
    NewViewArgs args;
    args.online = true;
    args.online_setup = fx.setup();
    args.online_setup.http_options.system_roots = false;
    args.online_setup.credentials = std::make_shared<client_core::FakeCredentialStore>();
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
    fx.view = fx.app->new_entity<ChatPreview>([&](ViewContext& cx) {
      ChatPreview view = ChatPreview::new_view(std::move(args), cx);
      client_core::session::IssuedSession issued;
      issued.token = veska::Secret("token");
      const auto connection = service.connection();
      issued.identity = client_core::session::Identity{own_account(), connection.info.installation_id,
                                                       connection.info.installation_id,
                                                       protocol::Uuid::parse(k_session_id).value(), 100};
      view.online->session = std::make_shared<const client_core::session::Session>(
          client_core::session::attach_session(connection, std::move(issued)).value());
      for (const ClientChat& chat : chats) {
        const std::size_t index = view.chats.size();
        ChatEntry entry;
        entry.composer = message_tools::composer::new_composer_input(view, index, false, true, cx);
        if (chat.peer == 0) {
          entry.room = RoomLink{};
        } else {
          const protocol::Uuid peer = protocol::Uuid::parse(peer_id(chat.peer)).value();
          entry.title = "peer" + std::to_string(chat.peer);
          DirectChat& direct = entry.direct.emplace();
          const auto key = protocol::DmKey::create(own_account(), peer).value();
          direct.first_member = key.low();
          direct.second_member = key.high();
          direct.status = chat.status;
          direct_chats::index_chat(view.direct_chats, key, index);
        }
        // Its history rows come from the view, as for a listed conversation.
        entry.message_list = direct_chats::new_message_list(view, index, 1, cx);
        view.chats.push_back(std::move(entry));
      }
      view.online->account_files = service.scope();
      view.online->bound_installation = BoundInstallation{.session_target = "Veska/session/v1/test",
                                                          .installations_dir = service.folders.installations(),
                                                          .session_key = std::string(64, 'a')};
      return view;
    });
  }

  OnlineFixture fx;

  template <typename F>
  void update(F&& fn) {
    fx.update(std::forward<F>(fn));
  }
  [[nodiscard]] const ChatPreview& read() const { return fx.read(); }
  void wait_for(const std::function<bool(const ChatPreview&)>& done, std::string_view what) {
    fx.wait_view(done, what);
  }
  /// Waits until `count` more results reached the delivery step.
  void wait_results(std::uint64_t from, std::uint64_t count, std::string_view what) {
    wait_for([&](const ChatPreview& v) { return v.online->results_handled >= from + count; }, what);
  }
};

/// Waits until chat 0's newest page has landed (it replaces the chat's rows:
/// tests put their own rows in only after it).
inline void wait_newest_page(DirectClient& client) {
  client.wait_for(
      [](const ChatPreview& v) {
        return v.chats[0].direct && !v.chats[0].direct->latest_loading && !v.chats[0].direct->older_loading;
      },
      "the chat's newest page");
}

/// Announces the batch details and the delivery modes for the client's
/// session, opens chat 0 and waits for its newest page.
inline void open_with_delivery_modes(DirectClient& client) {
  client.update([&](ChatPreview& view, ViewContext& cx) {
    const auto key = view.online->session->account_key();
    auto& sets = view.message_tools->capability_sets;
    sets.batch_details.insert(key);
    sets.delivery_modes.insert(key);
    reading::select_chat(view, 0, cx);
  });
  wait_newest_page(client);
}

}  // namespace veska::desktop::chat_preview::testing
