// The root view's side of the local example's account form: the accounts a
// local root view keeps, the form that ends a local session, and the fresh
// root view that a local sign-in puts in the window.

#include <chrono>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/account_preview/cloud.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/account_preview/account_preview.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview {

namespace {

using account_preview::model::AccountSnapshot;
using account_preview::model::Directory;
using RootInstaller = std::function<void(quirn::App&, quirn::Entity<ChatPreview>)>;

constexpr std::string_view k_signed_out_title = "Veska — вход";

PreviewAccount preview_of(const AccountSnapshot& account) {
  std::string display_name = account.first_name;
  if (!account.last_name.empty()) display_name += (display_name.empty() ? "" : " ") + account.last_name;
  return PreviewAccount{account.user_name, account.email, display_name, account.with_sample_data};
}

/// Builds the root view of a local session and puts it in the window.
void open_local_session_view(quirn::App& app, account_preview::LocalStart start, AccountSnapshot account,
                             quirn::Entity<Directory> directory, const RootInstaller& install,
                             std::optional<quirn::WindowId> window) {
  NewViewArgs args;
  args.custom_titlebar = start.custom_titlebar;
  args.startup_record.start = app.foreground_executor().now();
  args.graphics_adapter_state = std::move(start.graphics_adapter_state);
  const PreviewAccount shown = preview_of(account);
  args.preview_account = shown;
  args.local_directory = std::move(directory);
  args.local_account = account.index;
  args.install_root_view = install;
  auto root = app.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
  app.update_entity(root, [](ChatPreview& view, ViewContext& cx) {
    if (view.chat_search_input) view.request_focus(*view.chat_search_input);
    cx.notify();
  });
  // A local root view never titles the window itself, so the window would
  // keep the sign-in title: it takes the signed-in one as the session opens.
  const std::string title = "Veska — " + (shown.display_name.empty() ? shown.user_name : shown.display_name);
  quirn::Window* target = window ? app.window(*window) : nullptr;
  if (install) {
    install(app, std::move(root));
  } else if (target != nullptr) {
    target->replace_root_view(std::move(root));
    target->refresh();
  }
  if (target != nullptr) target->set_title(title);
}

}  // namespace

void account_preview::attach_local_accounts(ChatPreview& view, NewViewArgs& args, ViewContext& cx) {
  view.local_session->install_root_view = args.install_root_view;
  if (args.local_directory) {
    view.local_session->local_directory = std::move(args.local_directory);
    view.local_session->local_account = args.local_account;
    return;
  }
  view.local_session->local_directory = cx.app().insert_entity(Directory::with_example_account());
  view.local_session->local_account = 0;
  if (!args.preview_account)
    args.preview_account = preview_of(cx.read(*view.local_session->local_directory).account_at(0));
}

void account_preview::reset_to_account_form(ChatPreview& view, ViewContext& cx) {
  if (!view.local_session->local_account || !view.local_session->local_directory) return;
  // The signed-out account's settings close with it; there is no focus to give back.
  run_operation(view.settings_operations->drop_settings, view, cx);
  // The example account's protection goes back to its directory entry, and
  // the page goes with the session it was made for.
  run_operation(view.settings_operations->store_demo_security, view, cx);
  account_preview::LocalStart start{view.custom_titlebar, view.graphics_adapter_state};
  // The window and the shell's installer are read when the session opens:
  // the form may open before this view's first frame.
  account_preview::LocalBackend backend{
      *view.local_session->local_directory, start,
      [weak = cx.weak_entity()](quirn::App& app, account_preview::LocalStart values, AccountSnapshot account,
                                quirn::Entity<Directory> directory) {
        auto old_root = weak.upgrade();
        if (!old_root) return;
        const ChatPreview& old_view = app.read(*old_root);
        open_local_session_view(app, std::move(values), std::move(account), std::move(directory),
                                old_view.local_session->install_root_view, old_view.main_window);
      }};
  const bool own_title_bar = view.custom_titlebar;
  view.account_form = cx.app().new_entity<account_preview::AccountForm>([&](account_preview::AccountForm::Cx& form_cx) {
    return account_preview::AccountForm::create(own_title_bar, std::move(backend), form_cx);
  });
  // The session that named the window has ended.
  if (quirn::Window* window = view.main_window ? cx.app().window(*view.main_window) : nullptr) {
    window->set_title(k_signed_out_title);
  }
  cx.notify();
}

void account_preview::open_account_form(ChatPreview& view, ViewContext& cx, AccountFormRequest request) {
  // The request is used up whether or not a form opens.
  if (!view.online) return;
  OnlineState& state = *view.online;
  const bool cloud_bound =
      state.server_endpoint && state.server_endpoint->info.hosting.mode == client_core::HostingMode::Cloud;
  if (!cloud_bound || !state.features.self_service || state.sign_in_in_flight || state.binding_retry ||
      state.session) {
    return;
  }
  state.pending_step.reset();
  state.active_method.reset();
  state.entry_identifier.reset();
  state.sign_in_message.reset();
  for (const auto* input : {&state.login_password_input, &state.login_code_input}) {
    if (*input) {
      cx.app().update_entity(*input, [](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.replace_text_quietly("", icx);
      });
    }
  }

  auto backend = std::make_shared<account_preview::CloudBackend>();
  backend->installation = state.server_endpoint->info;
  backend->connection = *state.server_endpoint;
  backend->root_view = cx.weak_entity();
  const bool own_title_bar = view.custom_titlebar;
  auto form = cx.app().new_entity<account_preview::AccountForm>([&](account_preview::AccountForm::Cx& form_cx) {
    return account_preview::AccountForm::create(own_title_bar, account_preview::CloudSlot{backend}, form_cx);
  });
  cx.app().update_entity(form, [&](account_preview::AccountForm& value, account_preview::AccountForm::Cx& form_cx) {
    using account_preview::FormInput;
    using account_preview::Step;
    const auto fill = [&](FormInput which, std::string_view text) {
      form_cx.app().update_entity(value.input(which), [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_text(text, ui::InputWindow{}, icx);
      });
    };
    std::visit(
        [&](auto& payload) {
          using P = std::decay_t<decltype(payload)>;
          if constexpr (std::is_same_v<P, AccountFormRequest::Register>) {
            value.set_step(Step::Register, form_cx);
          } else if constexpr (std::is_same_v<P, AccountFormRequest::Recover>) {
            fill(FormInput::RecoverEmail, payload.email);
            value.set_step(Step::Recover, form_cx);
          } else if constexpr (std::is_same_v<P, AccountFormRequest::RegisterWithUserName>) {
            fill(FormInput::RegisterUser, payload.user_name);
            backend->user_name_carried = true;
            value.set_step(Step::Register, form_cx);
          } else {
            fill(FormInput::RegisterEmail, payload.email);
            backend->pending_email = payload.email;
            backend->ticket = payload.ticket;
            value.set_step(Step::Profile, form_cx);
          }
        },
        request.request);
  });
  view.account_form = std::move(form);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
