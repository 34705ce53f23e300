#include "host_chat_turn/turn_commands.hpp"

#include <memory>

#include "host_chat_turn/coding_dispatch/host_turn_dispatch.hpp"
#include "host_chat_turn/coding_dispatch/turn_bus_commands.hpp"
#include "host_chat_turn/house_tool_seating/house_tool_seating.hpp"
#include "host_chat_turn/provider_seat/provider_seat.hpp"

namespace host_chat_turn {

platform::Result<void> register_host_turn_commands(lib_sections::CommandTable& table) {
  for (auto add : {&coding_dispatch::register_turn_bus_commands, &provider_seat::register_provider_seat_commands,
                   &house_tool_seating::register_house_tool_seating_commands}) {
    if (auto added = add(table); !added) return added;
  }
  return {};
}

void manage_house_tool_seating(lib_sections::ManagedState& state) {
  state.manage(std::make_shared<house_tool_seating::HouseToolSeatingHost>());
}

void manage_provider_seat(lib_sections::ManagedState& state) {
  state.manage(std::make_shared<provider_seat::HostProviderSeat>());
}

void manage_turn_bus(lib_sections::ManagedState& state) {
  state.manage(std::make_shared<coding_dispatch::HostTurnDispatch>());
}

}  // namespace host_chat_turn
