// The attachment dialog end to end against the kit's fake chat service: a
// PNG given to the chat opens "Отправить фото", a PDF dropped on the dialog
// turns it into "Отправить файлы (2)", and the caption's send sends one
// message with both files, shown once in the chat.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "direct_client_support.hpp"
#include "veska/client_core/dm/attachment.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_dialog.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/schedule_rules.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/attachments/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/imaging/image.hpp"
#include "veska/protocol/json.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace attach_dialog_flow_test {

using testing::ClientChat;
using testing::DirectClient;
using testing::DirectService;

std::string stored_record(const AttachmentItem& item, std::string media_type) {
  client_core::dm::Attachment record;
  record.id = *item.client_id;
  record.name = item.name;
  record.size = static_cast<std::int64_t>(item.size);
  record.media_type = std::move(media_type);
  record.sha256 = std::string(64, 'a');
  return protocol::json::serialize(record);
}

TEST(AttachDialogFlow, PictureAndDroppedPdfGoOutAsOneMessage) {
  DirectService service;
  const std::string conversation = service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
  DirectClient client{service, {ClientChat{.peer = 1}}};
  client.update([&](ChatPreview& view, ViewContext& cx) {
    view.message_tools->capability_sets.batch_details.insert(view.online->session->account_key());
    reading::select_chat(view, 0, cx);
  });
  client.wait_for(
      [](const ChatPreview& v) {
        return v.chats[0].direct && !v.chats[0].direct->latest_loading && !v.chats[0].direct->older_loading;
      },
      "the chat's newest page");
  const auto modal = [&]() -> const AttachModal* {
    const auto& tools = client.read().message_tools;
    return tools && tools->attach_modal ? &*tools->attach_modal : nullptr;
  };

  // A PNG given to the chat (as a pasted file list gives it): "Отправить фото".
  std::vector<std::uint8_t> pixels(8 * 6 * 4, 0x80);
  const std::vector<std::uint8_t> png = *imaging::encode_png(pixels, 8, 6);
  const std::filesystem::path picture = service.folders.root() / "снимок.png";
  std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                 static_cast<std::streamsize>(png.size()));
  client.update([&](ChatPreview& view, ViewContext& cx) {
    message_tools::attachments::attach_file_paths(view, 0, {picture.string()}, false, cx);
  });
  client.wait_for([](const ChatPreview& v) { return v.message_tools->attach_modal.has_value(); }, "the dialog");
  EXPECT_EQ(attach_modal_title(*modal()), "Отправить фото");

  // A PDF dropped on the card (its drop handler's call) joins the dialog: documents now.
  const std::filesystem::path pdf = service.folders.root() / "отчёт.pdf";
  std::ofstream(pdf, std::ios::binary) << "%PDF-1.4 отчёт";
  client.update([&](ChatPreview& view, ViewContext& cx) {
    message_tools::attachments::attach_file_paths(view, 0, {pdf.string()}, false, cx);
  });
  client.wait_for([](const ChatPreview& v) {
    return v.message_tools->attach_modal && v.message_tools->attach_modal->files.size() == 2;
  }, "the dropped PDF in the dialog");
  EXPECT_EQ(attach_modal_title(*modal()), "Отправить файлы (2)");

  // The service stores both uploads; Enter in the caption sends.
  for (const AttachmentItem& item : modal()->files) {
    ASSERT_TRUE(item.client_id.has_value());
    service.server->route("PUT", "/api/v1/files/" + item.client_id->to_string(),
                          {.chunks = {stored_record(item, item.picture_preview ? "image/png" : "application/pdf")}});
  }
  const std::vector<std::string> ids{modal()->files[0].client_id->to_string(),
                                     modal()->files[1].client_id->to_string()};
  // The caption's Enter (its subscription's call with the ordinary send).
  client.update([&](ChatPreview& view, ViewContext& cx) {
    cx.update_entity(view.message_tools->attach_modal->caption_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("два файла", ui::InputWindow{}, icx);
    });
    message_tools::attachments::send_with_attachments(view, 2, cx);
  });
  client.wait_for(
      [](const ChatPreview& v) {
        return !v.message_tools->attach_modal && v.online->pending_queue_writes.empty() && !v.online->sending_key &&
               v.message_tools->attachment_sends.empty();
      },
      "the send to rest");
  const auto stored = service.chats.messages(conversation);
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].attachments, ids);
  std::size_t shown = 0;
  for (const ChatMessage& message : client.read().chats[0].messages) shown += message.text == "два файла" ? 1 : 0;
  EXPECT_EQ(shown, 1U) << "the sent message shows once";
}

TEST(AttachDialogFlow, TheSendMenuSendsTheDialogsFilesInItsMode) {
  DirectService service;
  const std::string conversation = service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
  DirectClient client{service, {ClientChat{.peer = 1}}};
  client.update([&](ChatPreview& view, ViewContext& cx) {
    const auto key = view.online->session->account_key();
    view.message_tools->capability_sets.batch_details.insert(key);
    view.message_tools->capability_sets.delivery_modes.insert(key);
    reading::select_chat(view, 0, cx);
  });
  client.wait_for(
      [](const ChatPreview& v) {
        return v.chats[0].direct && !v.chats[0].direct->latest_loading && !v.chats[0].direct->older_loading;
      },
      "the chat's newest page");
  const std::filesystem::path pdf = service.folders.root() / "отчёт.pdf";
  std::ofstream(pdf, std::ios::binary) << "%PDF-1.4 отчёт";
  client.update([&](ChatPreview& view, ViewContext& cx) {
    message_tools::attachments::attach_file_paths(view, 0, {pdf.string()}, false, cx);
  });
  client.wait_for([](const ChatPreview& v) { return v.message_tools->attach_modal.has_value(); }, "the dialog");

  // The dialog's send menu: its modes are for the dialog's files, and closing
  // it hands the focus back to the caption.
  client.update([&](ChatPreview& view, ViewContext& cx) {
    message_tools::delivery_modes::open_delivery_menu(view, 0, 1, quirn::Point{600, 500}, "attach", cx);
    const auto* list = std::get_if<DeliveryModeList>(&view.message_tools->delivery_menu);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->with_attachments);
    EXPECT_TRUE(message_tools::delivery_modes::can_choose_delivery_mode(view, 0, true, cx));
    EXPECT_TRUE(message_tools::delivery_modes::close_delivery_menu(view, cx));
    EXPECT_EQ(view.pending_focus, view.message_tools->attach_modal->caption_input);
    // A scheduling request of the chat in flight: no mode may be chosen.
    view.message_tools->scheduling_chats.insert(0);
    EXPECT_FALSE(message_tools::delivery_modes::can_choose_delivery_mode(view, 0, true, cx));
    view.message_tools->scheduling_chats.erase(0);
  });

  const AttachmentItem& item = client.read().message_tools->attach_modal->files.front();
  ASSERT_TRUE(item.client_id.has_value());
  const std::string id = item.client_id->to_string();
  service.server->route("PUT", "/api/v1/files/" + id, {.chunks = {stored_record(item, "application/pdf")}});
  // The silent mode chosen from the menu sends the dialog with its caption.
  client.update([&](ChatPreview& view, ViewContext& cx) {
    cx.update_entity(view.message_tools->attach_modal->caption_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("тихий отчёт", ui::InputWindow{}, icx);
    });
    message_tools::delivery_modes::choose_delivery_mode(view, 0, true, k_delivery_silent, cx);
  });
  client.wait_for(
      [](const ChatPreview& v) {
        return !v.message_tools->attach_modal && v.online->pending_queue_writes.empty() && !v.online->sending_key &&
               v.message_tools->attachment_sends.empty();
      },
      "the send to rest");
  const auto stored = service.chats.messages(conversation);
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].attachments, std::vector<std::string>{id});
  EXPECT_EQ(stored[0].content, "тихий отчёт");
  EXPECT_TRUE(stored[0].silent);
}

}  // namespace attach_dialog_flow_test
}  // namespace
}  // namespace veska::desktop::chat_preview
