#include "host_chat_turn/turn_commands.hpp"

#include <memory>

#include "turn_bus/host_turn_dispatch.hpp"
#include "turn_bus/turn_bus_commands.hpp"
#include "host_chat_turn/house_tool_seating/house_tool_seating.hpp"
#include "turn_bus/provider_seat/provider_seat.hpp"

namespace host_chat_turn {

platform::Result<void> register_host_turn_commands(app_shell::CommandTable& table) {
  for (auto add : {&turn_bus::register_turn_bus_commands, &turn_bus::provider_seat::register_provider_seat_commands,
                   &house_tool_seating::register_house_tool_seating_commands}) {
    VV_TRY(add(table));
  }
  return {};
}

void manage_house_tool_seating(app_shell::ManagedState& state) {
  state.manage(std::make_shared<house_tool_seating::HouseToolSeatingHost>());
}

void manage_provider_seat(app_shell::ManagedState& state) {
  state.manage(std::make_shared<turn_bus::provider_seat::HostProviderSeat>());
}

void manage_turn_bus(app_shell::ManagedState& state) {
  state.manage(std::make_shared<turn_bus::HostTurnDispatch>());
}

}  // namespace host_chat_turn
