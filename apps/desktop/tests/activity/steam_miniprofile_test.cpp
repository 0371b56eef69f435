/*
 * Checks steam_game_from_miniprofile against a table of HTML pages, each paired with the app id it
 * must give or with no id. The pages come from one builder whose defaults form a readable page, so
 * a row shows the part it changes. The table covers four things in the order of the markup: the
 * persona's state, the closing tags after it, the game section's opening tag and the logo's
 * address. Its last rows repeat, cut short or empty the page as a whole.
 */
#include "veska/desktop/chat_preview/activity/steam_miniprofile.hpp"

#include <string>

#include <gtest/gtest.h>

namespace veska::desktop::activity {
namespace {

// The "in-game" class is what counts: the same span with "online" gives no id, even when a
// complete game section follows it.
constexpr std::string_view k_in_game = R"(<span class="persona in-game">Ann</span>)";

// With no arguments the page gives 570. `between` has to close two divs, the player_content and
// the miniprofile_playersection around it; one closing tag, or text between the two, gives no id.
std::string page(std::string_view persona = k_in_game,
                 std::string_view between = "\n\t\t</div>\n  </div>\n  ",
                 std::string_view section = R"(<div class="miniprofile_gamesection">)",
                 std::string_view logo = "https://cdn.akamai.steamstatic.com/steam/apps/570/logo.jpg") {
  // The first literal is wrapped in std::string because two plain literals can't be joined with +.
  return std::string(R"(<html><div class="miniprofile_playersection"><div class="player_content">)") + "\n  " +
         std::string(persona) + std::string(between) + std::string(section) + "\n    " +
         R"(<img class="game_logo" src=")" + std::string(logo) + R"(">)" + "</div></html>";
}

TEST(SteamMiniprofile, ReadsTheGameOfAPlayerInGame) {
  // Whitespace between the closing tags may also be U+00A0 or U+3000, written here as UTF-8 bytes.
  // Port 443 passes because it is the https default, while 444 doesn't. The id must fit 32 bits
  // and not be 0: +4294967295 is the largest accepted, and 4294967296 gives none. The row using
  // rfind cuts the page just before the quote that closes src.
  const struct {
    std::string text;
    std::optional<std::uint32_t> app;
  } cases[] = {
      {page(), 570},
      {page(R"(<span class="persona online">Ann</span>)"), std::nullopt},
      {page(R"(<span class="persona in-game">Ann)", ""), std::nullopt},
      {page(R"(<span class="persona in-game">Ann</span>)", "</div></div>"), 570},
      {page(R"(<span class="persona in-game">Ann</span>)", "</div> x </div>"), std::nullopt},
      {page(R"(<span class="persona in-game">Ann</span>)", "</div>"), std::nullopt},
      {page(R"(<span class="persona in-game">Ann</span>)", "\xc2\xa0</div>\xe3\x80\x80</div>"), 570},
      {page(k_in_game, "\n</div></div>", R"(<div class="miniprofile_gamesection wide" data-x="1">)"), 570},
      {page(k_in_game, "\n</div></div>", R"(<div class="miniprofile_gamesection)"), std::nullopt},
      {page(k_in_game, "</div></div>", R"(<div class="miniprofile_gamesection">)",
            "https://cdn.akamai.steamstatic.com/steam/apps/570"),
       570},
      {page(k_in_game, "</div></div>", R"(<div class="miniprofile_gamesection">)", "http://cdn.akamai.steamstatic.com/steam/apps/570/l.jpg"), std::nullopt},
      {page(k_in_game, "</div></div>", R"(<div class="miniprofile_gamesection">)", "https://u@cdn.akamai.steamstatic.com/steam/apps/570/l.jpg"), std::nullopt},
      {page(k_in_game, "</div></div>", R"(<div class="miniprofile_gamesection">)", "https://cdn.akamai.steamstatic.com:444/steam/apps/570/l.jpg"), std::nullopt},
      {page(k_in_game, "</div></div>", R"(<div class="miniprofile_gamesection">)", "https://cdn.akamai.steamstatic.com:443/steam/apps/570/l.jpg"), 570},
      {page(k_in_game, "</div></div>", R"(<div class="miniprofile_gamesection">)", "https://cdn.example.com/steam/apps/570/l.jpg"), std::nullopt},
      {page(k_in_game, "</div></div>", R"(<div class="miniprofile_gamesection">)", "https://steamstatic.com/steam/apps/570/l.jpg"), std::nullopt},
      {page(k_in_game, "</div></div>", R"(<div class="miniprofile_gamesection">)", "https://cdn.akamai.steamstatic.com/apps/570/logo.jpg"), std::nullopt},
      {page(k_in_game, "</div></div>", R"(<div class="miniprofile_gamesection">)", "https://cdn.akamai.steamstatic.com/x/steam/apps/570/l.jpg"), std::nullopt},
      {page(k_in_game, "</div></div>", R"(<div class="miniprofile_gamesection">)", "https://cdn.akamai.steamstatic.com/steam/apps/0/l.jpg"), std::nullopt},
      {page(k_in_game, "</div></div>", R"(<div class="miniprofile_gamesection">)", "https://cdn.akamai.steamstatic.com/steam/apps/x1/l.jpg"), std::nullopt},
      {page(k_in_game, "</div></div>", R"(<div class="miniprofile_gamesection">)", "https://cdn.akamai.steamstatic.com/steam/apps/+4294967295/l.jpg"), 4294967295u},
      {page(k_in_game, "</div></div>", R"(<div class="miniprofile_gamesection">)", "https://cdn.akamai.steamstatic.com/steam/apps/4294967296/l.jpg"), std::nullopt},
      {page(k_in_game, "</div></div>", R"(<div class="miniprofile_gamesection">)", "https://[::1/steam/apps/5/l.jpg"), std::nullopt},
      {page() + R"(<div class="player_content">)", std::nullopt},
      {std::string(R"(<div class="player_content"> <span class="persona in-game">)"), std::nullopt},
      {page().substr(0, page().rfind('"')), std::nullopt},
      {"", std::nullopt},
  };
  // The page text is the failure message, as the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(steam_game_from_miniprofile(c.text), c.app) << c.text;
}

}  // namespace
}  // namespace veska::desktop::activity
