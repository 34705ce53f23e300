#pragma once

// workspace_windows: workflows across windows. Opening, creating and
// remembering workspaces (lifecycle/), folder chats and folder picking
// (folder_chats/), desk and side chats (desk/), columns and layout
// (layout/), the application menu (menus/) and the in-flight menu
// (in_flight/).
//
// May use: desktop, chat_lanes, turn_bus (and what those may use).
