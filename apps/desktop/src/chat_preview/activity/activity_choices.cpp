/*
 * Wraps a snapshot of the user's exclusions in the two callbacks that program detection asks. Both
 * callbacks share one immutable copy, so they can run on another thread and later changes to the
 * preferences do not reach them.
 */
#include "veska/desktop/chat_preview/activity/activity_choices.hpp"

#include <memory>

namespace veska::desktop::activity {

platform::activity::ActivityChoices activity_choices(Exclusions exclusions) {
  const auto shared = std::make_shared<const Exclusions>(std::move(exclusions));
  platform::activity::ActivityChoices choices;
  choices.is_shared = [shared](std::string_view path_key, platform::activity::ProgramIdentity identity,
                               std::string_view name) { return shared->is_shared(path_key, identity, name); };
  choices.chosen_name = [shared](std::string_view path_key) -> std::optional<std::string> {
    // Looks up by path alone, with the other criteria left empty.
    const ProgramChoice* choice = Exclusions::find_choice(shared->programs, path_key, {}, {});
    if (choice == nullptr) return std::nullopt;
    return choice->program.name;
  };
  return choices;
}

}  // namespace veska::desktop::activity
