#include "tavrin_mise/llm/structured.hpp"

#include "llm/provider_errors.hpp"

namespace tavrin_mise::llm {

bool is_stop_error(std::string_view error, const platform::runtime::CancellationToken& cancel) {
  return error == ::llm::STOPPED || cancel.is_cancelled();
}

const platform::json_record::RecordReader<ProseOut>& ProseOut::json_reader() {
  static const auto reader = platform::json_record::RecordReader<ProseOut>("ProseOut").required("body", &ProseOut::body);
  return reader;
}

platform::Json ProseOut::to_json() const { return platform::Json{{"body", body}}; }

platform::Json prose_schema() {
  return platform::Json{{"type", "object"},
                        {"additionalProperties", false},
                        {"required", platform::Json::array({"body"})},
                        {"properties", {{"body", {{"type", "string"}}}}}};
}

}  // namespace tavrin_mise::llm
