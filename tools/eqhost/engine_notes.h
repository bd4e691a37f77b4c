// What eqhost says about the engine's answers: the status names in its
// messages, and its notes on the store's change signal as it is lost and
// opens again.
#pragma once

#include <cstdint>
#include <string>

namespace eqhost {

// "EQ_ERR_SETTINGS_READ (-4)" and so on.
std::string StatusName(std::int32_t status);

// Follows EQ_Process's statuses block after block: one note when the
// change signal cannot be opened, one when it opens again, and the same
// for every later loss, however long each lasts.
class ChangeSignalNotes {
 public:
  // The note on the status `EQ_Process` gave for the block `where` names
  // ("at block 3 (frame 3072)"), or "" when there is nothing new to say.
  // Only statuses after which the run goes on are given.
  std::string After(std::int32_t status, const std::string& where);

 private:
  bool lost_ = false;
};

}  // namespace eqhost
