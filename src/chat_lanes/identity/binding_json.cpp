#include "chat_lanes/identity/binding_json.hpp"

namespace chat_lanes::identity {

platform::OrderedJson to_ordered_json(const BoundFolder& folder) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["folder"] = folder.folder;
  out["isWritable"] = folder.isWritable;
  return out;
}

platform::OrderedJson to_ordered_json(const ChatBinding& binding) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["chatId"] = binding.chatId;
  out["main"] = to_ordered_json(binding.main);
  platform::OrderedJson attached = platform::OrderedJson::array();
  for (const BoundFolder& folder : binding.attached) attached.push_back(to_ordered_json(folder));
  out["attached"] = std::move(attached);
  return out;
}

bool operator==(const BoundFolder& a, const BoundFolder& b) {
  return a.folder == b.folder && a.isWritable == b.isWritable;
}

bool operator==(const ChatBinding& a, const ChatBinding& b) {
  return a.chatId == b.chatId && a.main == b.main && a.attached == b.attached;
}

}  // namespace chat_lanes::identity

namespace platform::json_record {

namespace {

using chat_lanes::identity::BoundFolder;
using chat_lanes::identity::ChatBinding;

const RecordReader<BoundFolder>& bound_folder_reader() {
  static const auto reader = RecordReader<BoundFolder>("BoundFolder")
                                 .required("folder", &BoundFolder::folder)
                                 .required("isWritable", &BoundFolder::isWritable);
  return reader;
}

const RecordReader<ChatBinding>& chat_binding_reader() {
  static const auto reader = RecordReader<ChatBinding>("ChatBinding")
                                 .required("chatId", &ChatBinding::chatId)
                                 .required("main", &ChatBinding::main)
                                 .required("attached", &ChatBinding::attached);
  return reader;
}

}  // namespace

Result<BoundFolder> ValueReader<BoundFolder>::read(const Node& node, const Context& context) {
  return bound_folder_reader().read_node(node, context);
}

Result<ChatBinding> ValueReader<ChatBinding>::read(const Node& node, const Context& context) {
  return chat_binding_reader().read_node(node, context);
}

}  // namespace platform::json_record
