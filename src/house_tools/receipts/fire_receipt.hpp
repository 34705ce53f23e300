#pragma once

// What a fired tool call is remembered as once its round is written into the
// wire: the name to put on the call and a compact JSON text of what the house
// tools took from it.

#include <string>

namespace house_tools::receipts {

struct ToolFireReceipt {
  std::string name;
  std::string arguments;
  // The fired call keeps the arguments the model sent; only its name changes.
  bool keep_live_arguments = false;
  bool operator==(const ToolFireReceipt&) const = default;
};

}  // namespace house_tools::receipts
