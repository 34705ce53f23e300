#pragma once

// The outside services the program reaches (the model providers, the maker's
// proxy and web services, the search page, the relay broker) are named by
// VUDOVOVEVIZ_* variables. Every test process points them all at a port on
// 127.0.0.1 that it holds bound and never listens on: a test that would reach
// out meets a refused connection at once, and nothing a test does ever goes
// to a real service, not even a name lookup.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace support {

// A port on 127.0.0.1 that this process keeps bound and never listens on, so
// that no server of this machine can take it and a connection to it is
// refused. The same port for the process's whole life.
std::uint16_t closed_loopback_port();

// Each address variable with its value on the closed port, kept in the shape
// its reader takes (the house proxy's "/api/house/", the broker's wss://).
std::vector<std::pair<std::string, std::string>> closed_outside_addresses();

// Sets every variable of closed_outside_addresses() in this process, over
// whatever the shell that started the tests had set. The test executables'
// main() calls it before any test runs, and the programs the tests start
// inherit it.
void point_outside_addresses_at_closed_port();

}  // namespace support
