#include "veska/client_core/dm/desktop_activity.hpp"

namespace veska::client_core::dm {

const json::RecordDesc& DesktopActivityEntry::json_record() {
  using E = DesktopActivityEntry;
  static const json::RecordDesc desc("DesktopActivityEntry", {
      json::required("account_id", &E::account_id),
      json::required("name", &E::name),
      json::optional("abbreviation", &E::abbreviation),
      json::optional("icon_id", &E::icon_id),
      json::defaulted("icon_png", &E::icon_png),
      json::defaulted("game_elapsed_seconds", &E::game_elapsed_seconds),
      json::defaulted("app_elapsed_seconds", &E::app_elapsed_seconds),
      json::defaulted("is_game", &E::is_game),
  });
  return desc;
}

}  // namespace veska::client_core::dm
