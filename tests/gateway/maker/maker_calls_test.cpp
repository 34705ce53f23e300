#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gateway/maker/analytics.hpp"
#include "gateway/maker/install_id.hpp"
#include "gateway/maker/maker_calls.hpp"
#include "llm/service_endpoints.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_endpoints.hpp"

namespace {

using gateway::maker::MakerReportServices;
using gateway::maker::MakerServiceReports;
using house_tools::analysis::MakerSettings;
using platform::Json;
using support::LoopbackHttpServer;
using support::RecordedRequest;
using support::ResponseWriter;
using namespace std::chrono_literals;

TEST(UsageEvent, KeyHashNeverCarriesTheKey) {
  EXPECT_EQ(gateway::maker::key_hash(""), std::nullopt);
  EXPECT_EQ(gateway::maker::key_hash("   "), std::nullopt);
  const auto hash = gateway::maker::key_hash("sk-or-123");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->size(), 32u);
  EXPECT_EQ(gateway::maker::key_hash("  sk-or-123\n"), hash);
  EXPECT_EQ(hash->find("sk-or"), std::string::npos);
}

TEST(UsageEvent, TimesAndBody) {
  using std::chrono::system_clock;
  const system_clock::time_point base{std::chrono::seconds(1738281600)};  // 2025-01-31T00:00:00Z
  const struct {
    std::chrono::nanoseconds after;
    const char* text;
  } cases[] = {
      {0ns, "2025-01-31T00:00:00+00:00"},
      {std::chrono::milliseconds(5) + 3723s, "2025-01-31T01:02:03.005+00:00"},
      {std::chrono::microseconds(120), "2025-01-31T00:00:00.000120+00:00"},
      {7ns, "2025-01-31T00:00:00.000000007+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gateway::maker::client_created_at(base + std::chrono::duration_cast<system_clock::duration>(c.after)),
              c.text);
  }
  const Json body = gateway::maker::desktop_message_sent_event(base, std::nullopt, std::nullopt, "1.2.3");
  EXPECT_EQ(body["day"], "2025-01-31");
  EXPECT_EQ(body["eventType"], "desktop_message_sent");
  EXPECT_EQ(body["identity"]["activeKeyHash"], nullptr);
  EXPECT_EQ(body["identity"]["desktopInstallId"], nullptr);
  EXPECT_EQ(body["identity"]["hasOpenRouterKey"], false);
  EXPECT_EQ(body["app"]["desktopVersion"], "1.2.3");
  EXPECT_EQ(body["app"]["platform"], "linux");
}

// The maker's web services as the tests play them, on 127.0.0.1.
class MakerServicesIntegration : public ::testing::Test {
 protected:
  void SetUp() override { point_at(server_.url("")); }
  void TearDown() override {
    llm::allow_loopback_http_for_tests(false);
    llm::set_endpoints(support::closed_endpoints());
  }
  static void point_at(std::string base) {
    while (base.ends_with('/')) base.pop_back();
    llm::Endpoints endpoints = support::closed_endpoints();
    endpoints.maker_web_base = base;
    llm::set_endpoints(endpoints);
    llm::allow_loopback_http_for_tests(true);
  }
  std::vector<RecordedRequest> wait_for(std::size_t count, int rounds = 500) {
    for (int i = 0; i < rounds && server_.requests().size() < count; ++i) std::this_thread::sleep_for(10ms);
    return server_.requests();
  }
  MakerServiceReports reports(bool analytics) {
    MakerReportServices services;
    services.settings = [analytics] { return MakerSettings{.analysis_upload_allowed = false, .analytics_enabled = analytics}; };
    services.install_id = [] { return platform::Result<std::string>("0f8fad5b-d9cb-469f-a165-70867728950e"); };
    return MakerServiceReports(std::move(services));
  }

  support::TempHome home_{"maker-home"};
  int status_ = 204;
  std::string reply_;
  LoopbackHttpServer server_{[this](const RecordedRequest&, ResponseWriter& writer) { writer.respond(status_, reply_); }};
};

TEST_F(MakerServicesIntegration, OneUsageEventPerTurnWithoutTheKey) {
  reports(true).report_usage("  sk-or-secret ");
  const auto requests = wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/analytics/event");
  EXPECT_EQ(requests[0].headers.find("content-type").value_or(""), "application/json");
  EXPECT_FALSE(requests[0].headers.contains("authorization"));
  EXPECT_EQ(requests[0].body.find("sk-or-secret"), std::string::npos);
  const Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["identity"]["activeKeyHash"], *gateway::maker::key_hash("sk-or-secret"));
  EXPECT_EQ(body["identity"]["hasOpenRouterKey"], true);
  EXPECT_EQ(body["identity"]["desktopInstallId"], "0f8fad5b-d9cb-469f-a165-70867728950e");
}

TEST_F(MakerServicesIntegration, TurnedOffMeansNothingIsSent) {
  reports(false).report_usage("k");
  // A referral sent after it arrives second: had the event gone out, it
  // would be there first.
  reports(false).report_referral("token");
  ASSERT_EQ(wait_for(1).size(), 1u);
  // Give a stray event time to arrive too.
  const auto requests = wait_for(2, 30);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/desktop/referral-qualify");
}

TEST_F(MakerServicesIntegration, BindAndReferral) {
  auto blank = gateway::maker::bind_desktop_install("   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Missing account session");
  gateway::maker::qualify_promo_referral("  ");
  EXPECT_TRUE(server_.requests().empty());

  auto bound = gateway::maker::bind_desktop_install(" tok ");
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_EQ(bound, gateway::maker::ensure_desktop_install_id());
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/desktop/install-bind");
  EXPECT_EQ(requests[0].headers.find("authorization").value_or(""), "Bearer tok");
  EXPECT_EQ(requests[0].body, R"({"desktopInstallId":")" + *bound + R"(","idToken":"tok"})");

  status_ = 403;
  reply_ = std::string(1000, 'r');
  auto refused = gateway::maker::bind_desktop_install("tok");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "403 Forbidden: " + std::string(240, 'r'));
}

TEST_F(MakerServicesIntegration, OnlyHttpsAddressesAreCalled) {
  llm::allow_loopback_http_for_tests(false);
  const struct {
    const char* base;
  } cases[] = {{"http://127.0.0.1:9"}, {"http://maker.example"}, {"ftp://maker.example"}, {"https://"},
               {"https://user@maker.example"}};
  for (const auto& c : cases) {
    llm::Endpoints endpoints = support::closed_endpoints();
    endpoints.maker_web_base = c.base;
    llm::set_endpoints(endpoints);
    auto sent = gateway::maker::post_maker_json("/api/analytics/event", "{}", std::nullopt, 1000ms);
    ASSERT_FALSE(sent) << c.base;
    EXPECT_TRUE(sent.error().starts_with("The maker's web service address must be https")) << sent.error();
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(llm::maker_service_url("https://vudovoveviz.app", "/x").has_value());
}

}  // namespace
