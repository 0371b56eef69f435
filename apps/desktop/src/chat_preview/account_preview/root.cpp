// The root view's side of the local example's account form: the accounts a
// local root view keeps, the form that ends a local session, and the fresh
// root view that a local sign-in puts in the window.

#include <chrono>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview {

namespace {

using account_preview::model::AccountSnapshot;
using account_preview::model::Directory;
using RootInstaller = std::function<void(quirn::App&, quirn::Entity<ChatPreview>)>;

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
  args.startup_record.start = std::chrono::steady_clock::now();
  args.graphics_adapter_state = std::move(start.graphics_adapter_state);
  args.preview_account = preview_of(account);
  args.local_directory = std::move(directory);
  args.local_account = account.index;
  args.install_root_view = install;
  auto root = app.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
  app.update_entity(root, [](ChatPreview& view, ViewContext& cx) {
    if (view.chat_search_input) view.request_focus(*view.chat_search_input);
    cx.notify();
  });
  if (install) {
    install(app, std::move(root));
    return;
  }
  quirn::Window* target = window ? app.window(*window) : nullptr;
  if (target == nullptr) return;
  target->replace_root_view(std::move(root));
  target->refresh();
}

}  // namespace

void ChatPreview::attach_local_accounts(NewViewArgs& args, ViewContext& cx) {
  install_root_view = args.install_root_view;
  if (args.local_directory) {
    local_directory = std::move(args.local_directory);
    local_account = args.local_account;
    return;
  }
  local_directory = cx.app().insert_entity(Directory::with_example_account());
  local_account = 0;
  if (!args.preview_account) args.preview_account = preview_of(cx.read(*local_directory).account_at(0));
}

void ChatPreview::reset_to_account_form(ViewContext& cx) {
  if (!local_account || !local_directory) return;
  account_preview::LocalStart start{custom_titlebar, graphics_adapter_state};
  // The window and the shell's installer are read when the session opens:
  // the form may open before this view's first frame.
  account_preview::LocalBackend backend{
      *local_directory, start,
      [weak = cx.weak_entity()](quirn::App& app, account_preview::LocalStart values, AccountSnapshot account,
                                quirn::Entity<Directory> directory) {
        auto old_root = weak.upgrade();
        if (!old_root) return;
        const ChatPreview& old_view = app.read(*old_root);
        open_local_session_view(app, std::move(values), std::move(account), std::move(directory),
                                old_view.install_root_view, old_view.main_window);
      }};
  const bool own_title_bar = custom_titlebar;
  account_form = cx.app().new_entity<account_preview::AccountForm>([&](account_preview::AccountForm::Cx& form_cx) {
    return account_preview::AccountForm::create(own_title_bar, std::move(backend), form_cx);
  });
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
