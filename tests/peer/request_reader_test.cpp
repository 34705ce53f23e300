// The request reader on its own: what it makes of a head, and a seeded loop
// of hostile inputs cut at random points that must never break its limits.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "peer/http/request.hpp"
#include "peer/http/routes.hpp"

namespace {

using peer::http::HttpRequest;

// Hands out `bytes` in the given piece sizes, then end of stream.
peer::http::ReadSome pieces_of(const std::string& bytes, std::vector<std::size_t> sizes) {
  // The two counters sit behind shared pointers because the reader calls the returned function
  // many times: it must keep its place between calls, and copies of it must go on from the same
  // place.
  auto at = std::make_shared<std::size_t>(0);
  auto turn = std::make_shared<std::size_t>(0);
  return [bytes, sizes, at, turn](char* buffer, std::size_t capacity) -> platform::Result<std::size_t> {
    // The sizes are taken in turn and start over, so {3} hands out at most three bytes at each
    // read. An empty list offers the whole capacity, and testing for it first keeps the modulo
    // from dividing by zero.
    std::size_t want = sizes.empty() ? capacity : sizes[(*turn)++ % sizes.size()];
    // The smallest of the three wins, so a piece never overruns the buffer or the bytes left. Once
    // everything is handed out this is 0, which the reader takes as end of stream.
    const std::size_t got = std::min({want, capacity, bytes.size() - *at});
    std::copy_n(bytes.data() + *at, got, buffer);
    *at += got;
    return got;
  };
}

TEST(PeerRequestReader, TheHeadIsReadAsSent) {
  // With pieces of three bytes the four-byte end of the head can't arrive in one read, so it has
  // to be found across piece borders.
  auto read = peer::http::read_http_request(pieces_of(
      "POST  /v1/oneshot?token=a%20b   HTTP/1.1\r\nX-Twice: one\r\nno colon here\r\n CONTENT-length :  4 \r\n"
      "x-twice:  two \r\nBad\xff: v\r\n\r\nbodyEXTRA",
      {3}));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->method, "POST");
  // Runs of spaces around the target are dropped, while the query stays attached and undecoded:
  // %20 is not turned into a space.
  EXPECT_EQ(read->path, "/v1/oneshot?token=a%20b");
  // The claimed length of 4 cuts the body, so the bytes of EXTRA that follow in the stream are not
  // part of it.
  EXPECT_EQ(read->body, "body");
  // Names are trimmed and lowercased before they are stored, so X-Twice and x-twice share one key
  // and the later value, "two", replaces "one".
  EXPECT_EQ(read->headers.at("x-twice"), "two");
  EXPECT_EQ(read->headers.at("content-length"), "4");
  // The byte ff can't occur in UTF-8, so it is stored as U+FFFD, the three bytes ef bf bd.
  EXPECT_EQ(read->headers.at("bad\xef\xbf\xbd"), "v");
  // The line without a colon adds no entry and does not make the read fail.
  EXPECT_EQ(read->headers.size(), 3u);
}

TEST(PeerRequestReader, ContentLengthsThatAreNotPlainNumbersAreRefused) {
  struct Case {
    std::string value;
    // No value means the length is refused, which is not the same as a length of 0.
    std::optional<std::size_t> length;
  };
  // A missing number counts as 0 and one leading plus is accepted, but a minus is refused even
  // before 0. The largest 64-bit value still fits; one more must be refused, as wrapping round
  // would turn it into 0.
  for (const Case& c : std::vector<Case>{{"12", 12},
                                         {"+12", 12},
                                         {"", 0},
                                         {"-1", std::nullopt},
                                         {"-0", std::nullopt},
                                         {"+", std::nullopt},
                                         {"1e3", std::nullopt},
                                         {"0x10", std::nullopt},
                                         {"1 2", std::nullopt},
                                         {"++1", std::nullopt},
                                         {"18446744073709551615", 18446744073709551615u},
                                         {"18446744073709551616", std::nullopt},
                                         {"99999999999999999999999", std::nullopt}}) {
    HttpRequest request;
    // The header goes straight into the map under its lowercase name, so only the number rules are
    // tested here and not the parsing of a head.
    request.headers["content-length"] = c.value;
    EXPECT_EQ(peer::http::content_length_of(request), c.length) << c.value;
  }
}

// Heads the reader must not serve: each is refused with its text, and the
// status that answers it.
TEST(PeerRequestReader, HeadsThatCannotBeFramedAreRefused) {
  std::string just_over = "GET /v1/ready HTTP/1.1\r\n";
  while (just_over.size() < peer::http::MAX_HEAD_BYTES + 10 - 4) just_over += "x";
  just_over.resize(peer::http::MAX_HEAD_BYTES + 10 - 4);
  // The head before the blank line is MAX_HEAD_BYTES + 6 bytes long, and these four bring the
  // input to MAX_HEAD_BYTES + 10.
  just_over += "\r\n\r\n";
  std::string at_limit = "GET /v1/ready HTTP/1.1\r\nX-Pad: ";
  // The limit counts the bytes before the blank line. Padding to exactly MAX_HEAD_BYTES is
  // therefore still accepted, though the input is four bytes longer once its end is added.
  at_limit.resize(peer::http::MAX_HEAD_BYTES, 'a');
  at_limit += "\r\n\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    std::string_view error;  // empty: read
    // Compared only for refused heads; the 0 of the accepted cases is never looked at.
    int status;
  };
  const std::vector<Case> cases = {
      {"two Host headers", "GET / HTTP/1.1\r\nHost: evil.example\r\nHost: 127.0.0.1\r\n\r\n",
       peer::http::DUPLICATE_HOST_TEXT, 400},
      {"two Host headers in other cases", "GET / HTTP/1.1\r\nhost: 127.0.0.1\r\n HOST :127.0.0.1\r\n\r\n",
       peer::http::DUPLICATE_HOST_TEXT, 400},
      {"one Host header", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "", 0},
      {"a negative length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nbody", peer::http::INVALID_CONTENT_LENGTH_TEXT,
       400},
      {"a length with a letter", "POST / HTTP/1.1\r\nContent-Length: 4x\r\n\r\nbody",
       peer::http::INVALID_CONTENT_LENGTH_TEXT, 400},
      {"a length that overflows", "POST / HTTP/1.1\r\nContent-Length: 18446744073709551620\r\n\r\nbody",
       peer::http::INVALID_CONTENT_LENGTH_TEXT, 400},
      {"a head 1 MiB + 10 B whose end comes in its last read", just_over, peer::http::HEADER_TOO_LARGE_TEXT, 431},
      {"a head of exactly 1 MiB", at_limit, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole reads: the end of the head arrives with the bytes that take it
    // past the limit.
    auto read = peer::http::read_http_request(pieces_of(c.bytes, {}));
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error();
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
    // The status is worked out from the error text alone, so a changed text must still map to its
    // status: 400 for a malformed head, 431 for one that is too long.
    EXPECT_EQ(peer::http::refusal_status_of(read.error()), c.status);
  }
}

// Random heads and bodies, some with huge claimed lengths, fed in random
// pieces: the reader either refuses with one of its texts or returns a
// request whose body never exceeds what was claimed or the limit.
TEST(PeerRequestReader, HostileInputsKeepTheLimits) {
  // The fixed seed makes a failing round repeatable with the same standard library. The engine's
  // numbers are set by the standard, but the way the distributions use them is not.
  std::mt19937 random(20261218);
  // Joined at random, these give whole heads as well as broken ones: "content-length:+" followed
  // by "3" is a valid length, followed by "-" it is not. The zero byte needs the count
  // constructor, since a string built from a literal would end before it.
  const std::vector<std::string> atoms = {"GET", "POST", " ", "\r\n", "\n", "\r", ":", "Content-Length: ",
                                          "content-length:+", "99999999999999999999", "8388609", "3", "\xff\xfe",
                                          "Authorization: Bearer x", "?token=", "&", "=", "\r\n\r\n", "{}",
                                          std::string(1, '\0'), "Host: 127.0.0.1", "host:", "-", "4x"};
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
    // About one round in eight gets a long tail, which takes many reads because a piece is at most
    // 3000 bytes.
    if (random() % 8 == 0) bytes += std::string(std::uniform_int_distribution<int>(0, 70000)(random), 'x');
    // Now and then a head that ends just below, at or just past its limit.
    if (random() % 64 == 0) {
      // The remainder runs from 0 to 15, so the target length goes from MAX_HEAD_BYTES - 8 to
      // MAX_HEAD_BYTES + 7 and falls on both sides of the limit.
      const std::size_t near = peer::http::MAX_HEAD_BYTES - 8 + random() % 16;
      // If the atoms already held a blank line, the head ends there and this padding counts as
      // body.
      if (bytes.size() < near) bytes += std::string(near - bytes.size(), 'h');
      bytes += "\r\n\r\n";
    }
    std::vector<std::size_t> sizes;
    // A piece is at least 1 byte, because a piece of 0 would look like the end of the stream.
    for (int i = 0; i < 5; ++i) sizes.push_back(std::uniform_int_distribution<std::size_t>(1, 3000)(random));
    int heads_told = 0;
    // False in about a quarter of the rounds; the callback's answer then tells the reader to leave
    // the body out.
    bool body_wanted = random() % 4 != 0;
    auto read = peer::http::read_http_request(pieces_of(bytes, sizes), [&](const HttpRequest& head) {
      ++heads_told;
      EXPECT_TRUE(head.body.empty());
      return body_wanted;
    });
    // A refusal may come before or after the callback, so here it may have run once or not at all.
    // A successful read is held to exactly one call further down.
    EXPECT_LE(heads_told, 1);
    if (!read) {
      EXPECT_TRUE(read.error() == peer::http::INCOMPLETE_REQUEST_TEXT ||
                  read.error() == peer::http::HEADER_TOO_LARGE_TEXT ||
                  read.error() == peer::http::BODY_TOO_LARGE_TEXT ||
                  read.error() == peer::http::INVALID_CONTENT_LENGTH_TEXT ||
                  read.error() == peer::http::DUPLICATE_HOST_TEXT)
          << read.error();
      // The end is searched for in the whole input, so the check does not depend on how the pieces
      // were cut.
      const std::size_t head_end = bytes.find("\r\n\r\n");
      if (read.error() == peer::http::BODY_TOO_LARGE_TEXT) {
        // Refused on its claimed length alone, before any of the body.
        ASSERT_NE(head_end, std::string::npos);
        const auto head = peer::http::parse_request_head(std::string_view(bytes).substr(0, head_end));
        // An unreadable length becomes 0 here and fails the comparison, so this text is accepted
        // only for a valid length over the limit.
        EXPECT_GT(peer::http::content_length_of(head).value_or(0), peer::http::MAX_BODY_BYTES);
        continue;
      }
      // The two texts share one check because a head can have both faults, and either one is then
      // a fair reason to refuse it.
      if (read.error() == peer::http::INVALID_CONTENT_LENGTH_TEXT || read.error() == peer::http::DUPLICATE_HOST_TEXT) {
        ASSERT_NE(head_end, std::string::npos);
        const auto head = peer::http::parse_request_head(std::string_view(bytes).substr(0, head_end));
        EXPECT_TRUE(!peer::http::content_length_of(head) || head.host_count > 1) << read.error();
        continue;
      }
      // Too large: no end within the limit.
      EXPECT_TRUE(head_end == std::string::npos || head_end > peer::http::MAX_HEAD_BYTES)
          << "a whole head was refused: " << read.error();
      continue;
    }
    const std::size_t head_end = bytes.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    EXPECT_LE(head_end, peer::http::MAX_HEAD_BYTES);
    EXPECT_LE(read->host_count, 1u);
    ASSERT_TRUE(peer::http::content_length_of(*read).has_value());
    // The body may be shorter than claimed: the stream can end early, or the callback can have
    // turned the body down.
    EXPECT_LE(read->body.size(), *peer::http::content_length_of(*read));
    EXPECT_LE(read->body.size(), peer::http::MAX_BODY_BYTES);
    EXPECT_EQ(heads_told, 1);
    if (!body_wanted) EXPECT_TRUE(read->body.empty());
    for (const auto& [name, value] : read->headers) {
      for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
    }
    (void)peer::http::authorize(*read, "x");
    (void)peer::http::classify_peer_route(read->method, peer::http::path_without_query(read->path));
  }
}

}  // namespace
