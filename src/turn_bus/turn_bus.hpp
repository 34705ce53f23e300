#pragma once

// turn_bus: the road between a turn and the windows. The turn bus
// (HostTurnDispatch: requests to a window and their answers, notices,
// kills), its commands, the gateway link, the turn records (records/), the
// provider seat with the model catalogue command (provider_seat/), the
// live feed lane (feed_lane/) and what running turns have streamed so far,
// kept for a page loaded while they run (live_feed/).
//
// May use: llm, chat_lanes (and what those may use).
