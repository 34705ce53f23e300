// No test reaches a real outside service: every address the program reads is
// one that the test kit points at its closed loopback port. An address added
// later without a closed value in the kit fails here.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "gateway/maker/maker_calls.hpp"
#include "host_chat_turn/turn_context/coding_turn_context.hpp"
#include "llm/service_endpoints.hpp"
#include "support/outside_addresses.hpp"

// Named, not anonymous: the unity build puts this file beside others.
namespace outside_addresses_test {

namespace fs = std::filesystem;

// The VUDOVOVEVIZ_* variables that name no outside service, with why.
const std::map<std::string, std::string>& variables_that_are_no_address() {
  static const std::map<std::string, std::string> table = {
      {"VUDOVOVEVIZ_API_TO_MCP_PACKAGE", "a folder on this machine"},
      {"VUDOVOVEVIZ_BROWSER", "a program on this machine"},
      {"VUDOVOVEVIZ_CONCENTRATE_HOST", "a host name that marks a models URL; nothing is sent to it"},
      {"VUDOVOVEVIZ_QUORVEX_HOST", "a host name that marks an MCP server's URL; nothing is sent to it"},
      {"VUDOVOVEVIZ_GUI_PROBE", "a folder for the probe's results"},
      {"VUDOVOVEVIZ_GUI_PROBE_FOREIGN_URL", "a page the probe's test gives, a file on this machine"},
      {"VUDOVOVEVIZ_EXIT_AFTER_FIRST_PAINT", "a switch"},
      {"VUDOVOVEVIZ_MAIN_LOOP_GAPS", "a file for the probe's notes"},
      {"VUDOVOVEVIZ_PAGE_READOUT", "a folder for the probe's readings of the page"},
  };
  return table;
}

fs::path source_root() { return fs::path(VV_TEST_SOURCE_DIR).parent_path().parent_path(); }

// Every "VUDOVOVEVIZ_..." string literal under src/ and app/: the variables
// the program reads.
std::set<std::string> variables_the_program_reads() {
  const std::string opening = "\"VUDOVOVEVIZ_";
  const auto is_name_char = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
  std::set<std::string> out;
  for (const char* top : {"src", "app"}) {
    for (const auto& entry : fs::recursive_directory_iterator(source_root() / top)) {
      const auto extension = entry.path().extension();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
      std::ifstream in(entry.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (auto at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
        auto end = at + opening.size();
        while (end < text.size() && is_name_char(text[end])) ++end;
        const bool named = end > at + opening.size() && end < text.size() && text[end] == '"';
        if (named) out.insert(text.substr(at + 1, end - at - 1));
      }
    }
  }
  return out;
}

std::map<std::string, std::string> kit_addresses() {
  std::map<std::string, std::string> out;
  for (const auto& [variable, value] : support::closed_outside_addresses()) out[variable] = value;
  return out;
}

// "scheme://127.0.0.1:<closed port>" with nothing or a path after it.
bool on_closed_port(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return false;
  const std::string authority = "127.0.0.1:" + std::to_string(support::closed_loopback_port());
  const std::string rest = url.substr(scheme_end + 3);
  return rest.starts_with(authority) && (rest.size() == authority.size() || rest[authority.size()] == '/');
}

TEST(OutsideAddresses, EveryVariableTheProgramReadsIsClosedByTheKitOrNoAddress) {
  const auto read = variables_the_program_reads();
  ASSERT_TRUE(read.contains("VUDOVOVEVIZ_MAKER_WEB_BASE")) << "the source scan found nothing under " << source_root();
  const auto closed = kit_addresses();
  for (const auto& variable : read) {
    EXPECT_TRUE(closed.contains(variable) || variables_that_are_no_address().contains(variable))
        << variable << " is read by the program: give it a closed value in tests/support/outside_addresses.cpp, "
        << "or name it above if it is no address";
  }
  for (const auto& [variable, value] : closed) {
    EXPECT_TRUE(read.contains(variable)) << "the kit sets " << variable << ", which the program never reads";
    EXPECT_TRUE(on_closed_port(value)) << variable << " = " << value;
  }
}

TEST(OutsideAddresses, EveryAddressTheProgramUsesIsOnTheClosedPort) {
  static_assert(sizeof(llm::Endpoints) == 8 * sizeof(std::string),
                "a new field of llm::Endpoints needs a closed value in tests/support/outside_addresses.cpp and a "
                "row below");
  const llm::Endpoints endpoints = llm::endpoints_from_environment();
  const struct {
    const char* name;
    std::string value;
  } rows[] = {
      {"openrouter_base", endpoints.openrouter_base},
      {"house_base", endpoints.house_base},
      {"site_address", endpoints.site_address},
      {"scene_base", endpoints.scene_base},
      {"search_page_base", endpoints.search_page_base},
      {"broker_url", endpoints.broker_url},
      {"analysis_base", endpoints.analysis_base},
      {"maker_web_base", endpoints.maker_web_base},
      // Read where a turn starts; an address it does not take would fall
      // back to the production one.
      {"desktop_api_base()", host_chat_turn::turn_context::desktop_api_base()},
  };
  for (const auto& row : rows) EXPECT_TRUE(on_closed_port(row.value)) << row.name << " = " << row.value;
}

// What a turn's usage event meets: a refused connection on this machine,
// at once, where it used to go to the maker's own address.
TEST(OutsideAddressesIntegration, TheUsageEventIsRefusedOnTheClosedPortAtOnce) {
  llm::set_endpoints(llm::endpoints_from_environment());
  const auto started = std::chrono::steady_clock::now();
  auto sent = gateway::maker::post_maker_json(gateway::maker::ANALYTICS_EVENT_PATH, "{}", std::nullopt,
                                              gateway::maker::ANALYTICS_TIMEOUT);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find("127.0.0.1 port " + std::to_string(support::closed_loopback_port())), std::string::npos)
      << sent.error();
  EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace outside_addresses_test
