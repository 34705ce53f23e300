#include "platform/keyring/secret_service.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform::keyring {

namespace {

constexpr std::string_view SECRET_SERVICE_NAME = "org.freedesktop.secrets";
constexpr int BUS_PROBE_TIMEOUT_MS = 2000;

struct GErrorFree {
  void operator()(GError* error) const { g_clear_error(&error); }
};
struct SchemaUnref {
  void operator()(SecretSchema* schema) const { secret_schema_unref(schema); }
};
struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

using SchemaPtr = std::unique_ptr<SecretSchema, SchemaUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

// libsecret's messages come from D-Bus and never carry the secret itself.
std::string error_text(std::string_view doing, GError* error) {
  std::string text = "Secret Service: could not " + std::string(doing);
  if (error != nullptr && error->message != nullptr) text += ": " + std::string(error->message);
  return text;
}

SchemaPtr make_schema(std::string_view name, const std::vector<std::string>& keys) {
  GHashTable* types = g_hash_table_new(g_str_hash, g_str_equal);
  for (const std::string& key : keys) {
    g_hash_table_insert(types, const_cast<char*>(key.c_str()), GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
  }
  SecretSchema* schema = secret_schema_newv(std::string(name).c_str(), SECRET_SCHEMA_NONE, types);
  g_hash_table_unref(types);
  return SchemaPtr(schema);
}

// The table borrows the map's strings; the map outlives every call below.
TablePtr attribute_table(const Attributes& attributes) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [name, value] : attributes) {
    g_hash_table_insert(table, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
  }
  return TablePtr(table);
}

// Where GDBus would look for the session bus, without its X11 autolaunch
// (which would start a bus of its own from a background thread).
std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return std::string(address);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  return "unix:path=" + socket;
}

bool bus_reply_true(GDBusConnection* bus, const char* method, const char* type) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      std::string_view(method) == "NameHasOwner" ? g_variant_new("(s)", SECRET_SERVICE_NAME.data()) : nullptr,
      G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, BUS_PROBE_TIMEOUT_MS, nullptr, &raw);
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (reply == nullptr) return false;
  bool found = false;
  if (std::string_view(type) == "(b)") {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    found = owned != FALSE;
  } else {
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* name = nullptr;
    while (g_variant_iter_next(names, "&s", &name)) {
      if (SECRET_SERVICE_NAME == name) found = true;
    }
    g_variant_iter_free(names);
  }
  g_variant_unref(reply);
  return found;
}

bool probe(const std::string& address) {
  GError* raw = nullptr;
  // A connection of our own: the shared session bus would end the process
  // if the bus went away.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw);
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (bus == nullptr) return false;
  std::unique_ptr<GDBusConnection, ObjectUnref> owned(bus);
  return bus_reply_true(bus, "NameHasOwner", "(b)") || bus_reply_true(bus, "ListActivatableNames", "(as)");
}

}  // namespace

bool secret_service_answers() {
  static std::mutex mutex;
  static std::optional<std::string> probed_address;
  static bool answers = false;
  const std::optional<std::string> address = session_bus_address();
  if (!address) return false;
  std::lock_guard guard(mutex);
  if (probed_address != address) {
    answers = probe(*address);
    probed_address = address;
  }
  return answers;
}

Result<void> store(std::string_view schema, const std::vector<std::string>& keys, const Attributes& attributes,
                   std::string_view label, std::string_view secret) {
  const SchemaPtr items = make_schema(schema, keys);
  const TablePtr table = attribute_table(attributes);
  const std::string label_text(label);
  const std::string secret_text(secret);
  GError* raw = nullptr;
  const gboolean stored = secret_password_storev_sync(items.get(), table.get(), SECRET_COLLECTION_DEFAULT,
                                                      label_text.c_str(), secret_text.c_str(), nullptr, &raw);
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (!stored) return fail(error_text("store a secret", raw));
  return {};
}

Result<std::optional<std::string>> lookup(std::string_view schema, const std::vector<std::string>& keys,
                                          const Attributes& attributes) {
  const SchemaPtr items = make_schema(schema, keys);
  const TablePtr table = attribute_table(attributes);
  GError* raw = nullptr;
  gchar* found = secret_password_lookupv_sync(items.get(), table.get(), nullptr, &raw);
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (raw != nullptr) return fail(error_text("read a secret", raw));
  if (found == nullptr) return std::optional<std::string>();
  std::string value(found);
  secret_password_free(found);
  return std::optional<std::string>(std::move(value));
}

Result<std::vector<Item>> search(std::string_view schema, const std::vector<std::string>& keys,
                                 const Attributes& attributes) {
  const SchemaPtr items = make_schema(schema, keys);
  const TablePtr table = attribute_table(attributes);
  GError* raw = nullptr;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                    SECRET_SEARCH_LOAD_SECRETS);
  GList* found = secret_password_searchv_sync(items.get(), table.get(), flags, nullptr, &raw);
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (raw != nullptr) return fail(error_text("search secrets", raw));
  std::vector<Item> out;
  Result<void> failed;
  for (GList* at = found; at != nullptr; at = at->next) {
    auto* retrievable = SECRET_RETRIEVABLE(at->data);
    Item item;
    if (GHashTable* attrs = secret_retrievable_get_attributes(retrievable)) {
      GHashTableIter iter;
      gpointer name = nullptr;
      gpointer value = nullptr;
      g_hash_table_iter_init(&iter, attrs);
      while (g_hash_table_iter_next(&iter, &name, &value)) {
        item.attributes[static_cast<const char*>(name)] = static_cast<const char*>(value);
      }
      g_hash_table_unref(attrs);
    }
    GError* read_raw = nullptr;
    SecretValue* value = secret_retrievable_retrieve_secret_sync(retrievable, nullptr, &read_raw);
    std::unique_ptr<GError, GErrorFree> read_error(read_raw);
    if (value == nullptr) {
      if (failed) failed = fail(error_text("read a secret", read_raw));
      continue;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    item.secret.assign(bytes, length);
    secret_value_unref(value);
    out.push_back(std::move(item));
  }
  g_list_free_full(found, g_object_unref);
  if (!failed) return fail(std::move(failed.error()));
  return out;
}

Result<void> clear(std::string_view schema, const std::vector<std::string>& keys, const Attributes& attributes) {
  const SchemaPtr items = make_schema(schema, keys);
  const TablePtr table = attribute_table(attributes);
  GError* raw = nullptr;
  // Removes one matching item a call; false with no error once none is left.
  while (secret_password_clearv_sync(items.get(), table.get(), nullptr, &raw)) {
  }
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (raw != nullptr) return fail(error_text("remove a secret", raw));
  return {};
}

}  // namespace platform::keyring
