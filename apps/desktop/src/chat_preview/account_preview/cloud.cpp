#include "veska/desktop/chat_preview/account_preview/cloud.hpp"

#include "veska/desktop/chat_preview/account_preview/form.hpp"

namespace veska::desktop::chat_preview::account_preview {

// The cloud requests are not sent yet: nothing opens a cloud form so far.
std::optional<UserText> AccountForm::submit_cloud(Cx&) { return k_reopen_form; }

void AccountForm::resend_cloud_mail(Cx& cx) {
  error = UserText("Запросите новое письмо");
  cx.notify();
}

void AccountForm::finish_cloud_flow(Cx&) {}

}  // namespace veska::desktop::chat_preview::account_preview
