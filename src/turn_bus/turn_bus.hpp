#pragma once

// turn_bus: the road between a turn and the windows. The turn bus
// (HostTurnDispatch: requests to a window and their answers, notices,
// kills), its commands, the gateway link, the turn records (records/), the
// provider seat with the model catalogue command (provider_seat/) and the
// live feed lane (feed_lane/).
//
// May use: llm, chat_lanes (and what those may use).
