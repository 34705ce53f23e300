// The request reader on its own: what it makes of a head, and a seeded loop
// of hostile inputs cut at random points that must never break its limits.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "peer/http/request.hpp"
#include "peer/http/routes.hpp"

namespace {

using peer::http::HttpRequest;

// Hands out `bytes` in the given piece sizes, then end of stream.
peer::http::ReadSome pieces_of(const std::string& bytes, std::vector<std::size_t> sizes) {
  auto at = std::make_shared<std::size_t>(0);
  auto turn = std::make_shared<std::size_t>(0);
  return [bytes, sizes, at, turn](char* buffer, std::size_t capacity) -> platform::Result<std::size_t> {
    std::size_t want = sizes.empty() ? capacity : sizes[(*turn)++ % sizes.size()];
    const std::size_t got = std::min({want, capacity, bytes.size() - *at});
    std::copy_n(bytes.data() + *at, got, buffer);
    *at += got;
    return got;
  };
}

TEST(PeerRequestReader, TheHeadIsReadAsSent) {
  auto read = peer::http::read_http_request(pieces_of(
      "POST  /v1/oneshot?token=a%20b   HTTP/1.1\r\nX-Twice: one\r\nno colon here\r\n CONTENT-length :  4 \r\n"
      "x-twice:  two \r\nBad\xff: v\r\n\r\nbodyEXTRA",
      {3}));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->method, "POST");
  EXPECT_EQ(read->path, "/v1/oneshot?token=a%20b");
  EXPECT_EQ(read->body, "body");
  EXPECT_EQ(read->headers.at("x-twice"), "two");
  EXPECT_EQ(read->headers.at("content-length"), "4");
  EXPECT_EQ(read->headers.at("bad\xef\xbf\xbd"), "v");
  EXPECT_EQ(read->headers.size(), 3u);
}

TEST(PeerRequestReader, ContentLengthsThatAreNotPlainNumbersCountAsNone) {
  struct Case {
    std::string value;
    std::size_t length;
  };
  for (const Case& c : std::vector<Case>{{"12", 12},
                                         {"+12", 12},
                                         {"", 0},
                                         {"-1", 0},
                                         {"1e3", 0},
                                         {"0x10", 0},
                                         {"++1", 0},
                                         {"18446744073709551615", 18446744073709551615u},
                                         {"18446744073709551616", 0},
                                         {"99999999999999999999999", 0}}) {
    HttpRequest request;
    request.headers["content-length"] = c.value;
    EXPECT_EQ(peer::http::content_length_of(request), c.length) << c.value;
  }
}

// Random heads and bodies, some with huge claimed lengths, fed in random
// pieces: the reader either refuses with one of its texts or returns a
// request whose body never exceeds what was claimed or the limit.
TEST(PeerRequestReader, HostileInputsKeepTheLimits) {
  std::mt19937 random(20261218);
  const std::vector<std::string> atoms = {"GET", "POST", " ", "\r\n", "\n", "\r", ":", "Content-Length: ",
                                          "content-length:+", "99999999999999999999", "8388609", "3", "\xff\xfe",
                                          "Authorization: Bearer x", "?token=", "&", "=", "\r\n\r\n", "{}",
                                          std::string(1, '\0')};
  const int rounds =
#ifdef VV_SANITIZER_BUILD
      300;
#else
      2000;
#endif
  for (int round = 0; round < rounds; ++round) {
    std::string bytes;
    const int count = std::uniform_int_distribution<int>(0, 40)(random);
    for (int i = 0; i < count; ++i) bytes += atoms[random() % atoms.size()];
    if (random() % 8 == 0) bytes += std::string(std::uniform_int_distribution<int>(0, 70000)(random), 'x');
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 5; ++i) sizes.push_back(std::uniform_int_distribution<std::size_t>(1, 3000)(random));
    auto read = peer::http::read_http_request(pieces_of(bytes, sizes));
    if (!read) {
      EXPECT_TRUE(read.error() == peer::http::INCOMPLETE_REQUEST_TEXT ||
                  read.error() == peer::http::HEADER_TOO_LARGE_TEXT ||
                  read.error() == peer::http::BODY_TOO_LARGE_TEXT)
          << read.error();
      const std::size_t head_end = bytes.find("\r\n\r\n");
      if (read.error() == peer::http::BODY_TOO_LARGE_TEXT) {
        // Refused on its claimed length alone, before any of the body.
        ASSERT_NE(head_end, std::string::npos);
        const auto head = peer::http::parse_request_head(std::string_view(bytes).substr(0, head_end));
        EXPECT_GT(peer::http::content_length_of(head), peer::http::MAX_BODY_BYTES);
        continue;
      }
      EXPECT_EQ(head_end, std::string::npos) << "a whole head was refused: " << read.error();
      continue;
    }
    EXPECT_NE(bytes.find("\r\n\r\n"), std::string::npos);
    EXPECT_LE(read->body.size(), peer::http::content_length_of(*read));
    EXPECT_LE(read->body.size(), peer::http::MAX_BODY_BYTES);
    for (const auto& [name, value] : read->headers) {
      for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
    }
    (void)peer::http::authorize(*read, "x");
    (void)peer::http::classify_peer_route(read->method, peer::http::path_without_query(read->path));
  }
}

}  // namespace
