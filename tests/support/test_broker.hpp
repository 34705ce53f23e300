#pragma once

// A relay broker of our own on 127.0.0.1 for the gateway's tests: it takes
// WebSocket connections (plain, or TLS with a certificate from a test CA
// made at test time), records every frame each one sends and lets the test
// answer with text, binary, ping and close frames or drop the socket.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace support {

using BrokerMillis = std::chrono::milliseconds;

// A CA and a server certificate for 127.0.0.1 signed by it (openssl CLI).
struct TestCertificates {
  std::filesystem::path ca;
  std::filesystem::path cert;
  std::filesystem::path key;
  static TestCertificates generate(const std::filesystem::path& dir);
};

class BrokerConnection {
 public:
  virtual ~BrokerConnection() = default;
  // The next text frame the client sent, in order.
  virtual std::optional<std::string> next_text(BrokerMillis limit = BrokerMillis(5000)) = 0;
  // The next text frame whose "type" is `type`, skipping others.
  std::optional<std::string> next_of_type(const std::string& type, BrokerMillis limit = BrokerMillis(5000));
  virtual void send_text(const std::string& text) = 0;
  virtual void send_binary(const std::string& bytes) = 0;
  virtual void send_ping(const std::string& data) = 0;
  virtual void send_close() = 0;
  // Ends the TCP connection without a close frame.
  virtual void drop() = 0;
  // Whether the client sent a close frame / the connection ended.
  virtual bool wait_client_close(BrokerMillis limit = BrokerMillis(5000)) = 0;
  virtual bool wait_ended(BrokerMillis limit = BrokerMillis(5000)) = 0;
  // Payloads of the pong frames received.
  virtual std::vector<std::string> pongs() = 0;
  virtual std::vector<std::string> texts_seen() = 0;
};

class TestBroker {
 public:
  struct Options {
    bool tls = false;
    TestCertificates certificates;
  };
  TestBroker();
  explicit TestBroker(Options options);
  ~TestBroker();
  TestBroker(const TestBroker&) = delete;
  TestBroker& operator=(const TestBroker&) = delete;

  std::uint16_t port() const;
  // ws://127.0.0.1:<port>/relay, or wss://
  std::string url() const;
  std::shared_ptr<BrokerConnection> next_connection(BrokerMillis limit = BrokerMillis(5000));
  std::size_t connection_count();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace support
