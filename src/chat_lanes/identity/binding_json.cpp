/*
 * Converts chat bindings and their folders to JSON and back. The writers and the record readers
 * share the same key names, so a key changed on one side must be changed on the other or written
 * bindings no longer read back. A binding's writer uses the folder writer for its main folder and
 * for each attached one.
 */
#include "chat_lanes/identity/binding_json.hpp"

namespace chat_lanes::identity {

platform::OrderedJson to_ordered_json(const workspace_files::paths::BoundFolder& folder) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["folder"] = folder.folder;
  out["isWritable"] = folder.is_writable;
  return out;
}

platform::OrderedJson to_ordered_json(const workspace_files::paths::ChatBinding& binding) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["chatId"] = binding.chat_id;
  out["main"] = to_ordered_json(binding.main);
  // Built as an explicit array, so a binding without attached folders still writes "attached": [].
  // The reader lists that key as required, so it must not be left out.
  platform::OrderedJson attached = platform::OrderedJson::array();
  for (const workspace_files::paths::BoundFolder& folder : binding.attached)
    attached.push_back(to_ordered_json(folder));
  out["attached"] = std::move(attached);
  return out;
}

}  // namespace chat_lanes::identity

namespace platform::json_record {

namespace {

using workspace_files::paths::BoundFolder;
using workspace_files::paths::ChatBinding;

// The static reader is built on the first call and shared afterwards; C++ makes that
// initialisation happen once even when threads race to it. Returning a reference is sound because
// it lives until the program ends.
const RecordReader<workspace_files::paths::BoundFolder>& bound_folder_reader() {
  static const auto reader = RecordReader<workspace_files::paths::BoundFolder>("BoundFolder")
                                 .required("folder", &workspace_files::paths::BoundFolder::folder)
                                 .required("isWritable", &workspace_files::paths::BoundFolder::is_writable);
  return reader;
}

// All three keys are required, so a record lacking "attached" is an error and is not taken as
// having no attached folders.
const RecordReader<workspace_files::paths::ChatBinding>& chat_binding_reader() {
  static const auto reader = RecordReader<workspace_files::paths::ChatBinding>("ChatBinding")
                                 .required("chatId", &workspace_files::paths::ChatBinding::chat_id)
                                 .required("main", &workspace_files::paths::ChatBinding::main)
                                 .required("attached", &workspace_files::paths::ChatBinding::attached);
  return reader;
}

}  // namespace

Result<workspace_files::paths::BoundFolder> ValueReader<workspace_files::paths::BoundFolder>::read(
    const Node& node, const Context& context) {
  return bound_folder_reader().read_node(node, context);
}

Result<workspace_files::paths::ChatBinding> ValueReader<workspace_files::paths::ChatBinding>::read(
    const Node& node, const Context& context) {
  return chat_binding_reader().read_node(node, context);
}

}  // namespace platform::json_record
