#pragma once

// llm: the model client. Service endpoints and routing, request bodies and
// headers, the chat wire and message mapping, streamed completions with
// their reader and delta folding, provider errors and retries, structured
// answers with JSON healing (structured_json/), tool-markup stripping
// (tool_markup/) and repair (dsml/), usage records (usage/) and the model
// catalogue (catalogue/).
//
// May use: platform.
