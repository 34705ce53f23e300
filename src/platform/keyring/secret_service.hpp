#pragma once

// The desktop's Secret Service (GNOME Keyring, KWallet's bridge, KeePassXC)
// through libsecret. Items belong to one schema of ours and are found by
// their text attributes. Only a Secret Service that already runs on the
// session bus, or that the bus can start on demand, counts as answering: a
// machine without a session bus (a server, CI, a test with a private HOME)
// never waits on one. Every call blocks; callers run them off the main
// thread. Secrets never appear in an error text.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform::keyring {

using Attributes = std::map<std::string, std::string>;

struct Item {
  Attributes attributes;
  std::string secret;
};

// True when a Secret Service owns its name on the session bus or the bus can
// activate one. Looked up once per bus address (tests switch buses).
bool secret_service_answers();

// `schema` names the item family (e.g. "org.example.Secret"); `keys` are the
// attribute names it uses, each a text attribute. One item per distinct set
// of attribute values: storing again replaces the secret.
Result<void> store(std::string_view schema, const std::vector<std::string>& keys, const Attributes& attributes,
                   std::string_view label, std::string_view secret);
Result<std::optional<std::string>> lookup(std::string_view schema, const std::vector<std::string>& keys,
                                          const Attributes& attributes);
// Every item whose attributes include `attributes`, with its secret.
Result<std::vector<Item>> search(std::string_view schema, const std::vector<std::string>& keys,
                                 const Attributes& attributes);
// Removes every matching item; none matching is no error.
Result<void> clear(std::string_view schema, const std::vector<std::string>& keys, const Attributes& attributes);

}  // namespace platform::keyring
