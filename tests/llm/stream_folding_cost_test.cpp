// Folding a provider's pieces and reasoning items must cost time linear in
// what arrives: the indexed merge is checked against the plain search it
// replaces, and each cost against a smaller input.
#include "llm/stream_folding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "llm/stream_reader.hpp"

namespace llm {
namespace {

// The plain form of the merge: a scan of the whole list for each item. The
// text members fold as the stream does, each with its own form.
bool plain_same_type(const Json& a, const Json& b) {
  const Json* ta = platform::find_member(a, "type");
  const Json* tb = platform::find_member(b, "type");
  if (ta == nullptr || tb == nullptr) return ta == tb;
  return *ta == *tb;
}

using MemberForms = std::map<std::pair<std::size_t, std::string>, StreamPieceForm>;

void plain_fold_member(Json& entry, std::size_t pos, MemberForms& forms, const std::string& key,
                       const std::string& piece) {
  std::string gathered = platform::get_string(entry, key).value_or("");
  fold_stream_piece(gathered, piece, forms[{pos, key}]);
  entry[key] = gathered;
}

void plain_accumulate(std::vector<Json>& details, MemberForms& forms, const Json& items) {
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    Json* entry = nullptr;
    const Json* id = platform::find_member(item, "id");
    const auto index = platform::get_u64(item, "index");
    if (id != nullptr && id->is_string() && !id->get_ref<const std::string&>().empty()) {
      for (Json& candidate : details) {
        const Json* cid = platform::find_member(candidate, "id");
        if (cid != nullptr && cid->is_string() && *cid == *id) {
          entry = &candidate;
          break;
        }
      }
    } else if (index) {
      for (Json& candidate : details) {
        if (platform::get_u64(candidate, "index") == index && plain_same_type(candidate, item)) {
          entry = &candidate;
          break;
        }
      }
    } else {
      for (auto it = details.rbegin(); it != details.rend(); ++it) {
        if (plain_same_type(*it, item)) {
          entry = &*it;
          break;
        }
      }
    }
    if (entry == nullptr) {
      details.push_back(item);
      continue;
    }
    if (!entry->is_object()) continue;
    const auto pos = static_cast<std::size_t>(entry - details.data());
    for (const auto& [key, value] : item.items()) {
      const bool text = value.is_string() && !value.get_ref<const std::string&>().empty();
      if (key == "text" || key == "summary") {
        if (text) plain_fold_member(*entry, pos, forms, key, value.get<std::string>());
      } else if (key == "signature") {
        if (!value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty())) {
          (*entry)[key] = value;
        }
      } else if ((key == "data" || key == "encrypted_content") && value.is_string()) {
        if (text) plain_fold_member(*entry, pos, forms, key, value.get<std::string>());
      } else if (!entry->contains(key) || (*entry)[key].is_null()) {
        (*entry)[key] = value;
      }
    }
  }
}

TEST(StreamFoldingCost, ReasoningDetailsMatchThePlainMergeOnRandomItems) {
  // Identities drawn from a few values of every kind, the loosely equal
  // numbers included (1 and 1.0; the largest unsigned and -1).
  const std::vector<Json> ids = {Json(), Json("a"), Json("b"), Json(""), Json(5)};
  const std::vector<Json> indexes = {Json(), Json(0), Json(1), Json(-1), Json("0"), Json(1.0)};
  const std::vector<Json> types = {Json(),
                                   Json("t"),
                                   Json("u"),
                                   Json(1),
                                   Json(1.0),
                                   Json(-1),
                                   Json(18446744073709551615ULL),
                                   Json::array({1, "t"}),
                                   Json{{"k", 1}},
                                   Json{{"k", 1.0}}};
  const std::vector<std::string> texts = {"", "Let", " me", "Let me", "e", "me see"};
  std::mt19937 random(1217);
  const auto pick = [&](const std::vector<Json>& from) { return from[random() % from.size()]; };
  for (int round = 0; round < 250; ++round) {
    std::vector<Json> expected;
    MemberForms expected_forms;
    ReasoningDetails details;
    for (int delta = 0; delta < 12; ++delta) {
      Json items = Json::array();
      const int count = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < count; ++i) {
        if (random() % 10 == 0) {
          items.push_back("not an object");
          continue;
        }
        Json item = Json::object();
        // A drawn null stands for absent, except now and then, when a null
        // member is sent as such.
        const auto put = [&](const char* key, const Json& value) {
          if (!value.is_null() || random() % 4 == 0) item[key] = value;
        };
        put("id", pick(ids));
        put("index", pick(indexes));
        put("type", pick(types));
        if (random() % 2) item["text"] = texts[random() % texts.size()];
        if (random() % 3 == 0) item["summary"] = texts[random() % texts.size()];
        if (random() % 4 == 0) item["signature"] = random() % 2 ? Json("") : Json("s" + std::to_string(random() % 3));
        if (random() % 4 == 0) item["data"] = random() % 3 ? Json(texts[random() % texts.size()]) : Json(7);
        if (random() % 4 == 0) item["format"] = "f" + std::to_string(random() % 2);
        items.push_back(std::move(item));
      }
      plain_accumulate(expected, expected_forms, items);
      accumulate_reasoning_details(details, items);
      ASSERT_EQ(platform::dump_compact(Json(details.items())), platform::dump_compact(Json(expected)))
          << "round " << round << " delta " << delta << " items " << platform::dump_compact(items);
    }
  }
}

// The fastest of a few runs, so that a busy machine does not decide.
std::chrono::nanoseconds fastest(const std::function<void()>& run) {
  auto best = std::chrono::nanoseconds::max();
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start));
  }
  return std::max(best, std::chrono::nanoseconds(1));
}

constexpr std::size_t GROWTH = 16;
// Linear work grows 16 times, quadratic 256 times; between them, room for a
// noisy machine and for the larger inputs falling out of the caches.
constexpr double MAX_COST_RATIO = 128;

TEST(StreamFoldingCost, FoldIsLinearInTheStream) {
  // A long stream of one-byte deltas, each the end of the text before it:
  // nothing may look back over the gathered text for each piece.
  const auto fold_of = [](std::size_t size) {
    return [size] {
      std::string gathered;
      StreamPieceForm form;
      for (std::size_t i = 0; i < size; ++i) (void)fold_stream_piece(gathered, "a", form);
      ASSERT_EQ(gathered.size(), size);
    };
  };
  const auto small = fastest(fold_of(32 * 1024));
  const auto large = fastest(fold_of(32 * 1024 * GROWTH));
  EXPECT_LT(static_cast<double>(large.count()) / static_cast<double>(small.count()), MAX_COST_RATIO)
      << "small " << small.count() << " ns, large " << large.count() << " ns";
}

TEST(StreamFoldingCost, ReasoningDetailsMergeIsLinearInTheItems) {
  // Every item new, by id, by index or by type alone, so that a scan of the
  // list would go all the way through for each one.
  const auto deltas_of = [](std::size_t count) {
    std::vector<Json> deltas;
    for (std::size_t i = 0; i < count; ++i) {
      Json item{{"text", "x"}};
      const std::string n = std::to_string(i);
      if (i % 3 == 0) item["id"] = "r" + n;
      if (i % 3 == 1) item["index"] = i;
      item["type"] = "reasoning.text." + n;
      deltas.push_back(Json::array({std::move(item)}));
    }
    return deltas;
  };
  const auto merge_of = [](const std::vector<Json>& deltas) {
    return [&deltas] {
      ReasoningDetails details;
      for (const Json& delta : deltas) accumulate_reasoning_details(details, delta);
      ASSERT_EQ(details.items().size(), deltas.size());
    };
  };
  const std::vector<Json> small_deltas = deltas_of(1000);
  const std::vector<Json> large_deltas = deltas_of(1000 * GROWTH);
  const auto small = fastest(merge_of(small_deltas));
  const auto large = fastest(merge_of(large_deltas));
  EXPECT_LT(static_cast<double>(large.count()) / static_cast<double>(small.count()), MAX_COST_RATIO)
      << "small " << small.count() << " ns, large " << large.count() << " ns";
}

TEST(StreamFoldingCost, OneHugeLineInSmallPiecesIsReadInLinearTime) {
  // The pieces of one event line are gathered until its line feed arrives:
  // looking through the whole gathered line again for every piece would make
  // a 15 MB line take minutes.
  const auto read_of = [](std::size_t size) {
    const std::string line = R"(data: {"choices":[{"delta":{"content":")" + std::string(size, 'a') + "\"}}]}\n";
    return [line, size] {
      std::size_t shown = 0;
      const ToolsDeltaSink sink = [&](const ToolsStreamDelta& delta) {
        if (const auto* speech = std::get_if<Speech>(&delta)) shown += speech->text.size();
      };
      StreamReader reader("Test", "m", sink);
      constexpr std::size_t PIECE = 1024;
      for (std::size_t at = 0; at < line.size(); at += PIECE) {
        ASSERT_TRUE(reader.take(std::string_view(line).substr(at, PIECE), line.size()));
      }
      ASSERT_EQ(shown, size);
    };
  };
  const auto small = fastest(read_of(256 * 1024));
  const auto large = fastest(read_of(256 * 1024 * GROWTH));
  EXPECT_LT(static_cast<double>(large.count()) / static_cast<double>(small.count()), MAX_COST_RATIO)
      << "small " << small.count() << " ns, large " << large.count() << " ns";
}

}  // namespace
}  // namespace llm
