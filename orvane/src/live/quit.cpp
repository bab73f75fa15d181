/*
 * Finds unsaved changes by comparing sounds with their opened state, the edited slot through
 * params, and sets the dialog that confirms quitting.
 */
#include "live/app.hpp"

namespace orvane::live {

bool App::unsaved() const {
  if (params != opened) return true;
  for (std::size_t i = 0; i < kSlots; ++i)
    if (i != edited && slots[i].sound != slots[i].opened) return true;
  return false;
}

void App::ask_quit() {
  dialog = Confirm{"Discard and exit", ConfirmQuit{}, "There are unsaved changes. Exit without saving?"};
}

}  // namespace orvane::live
