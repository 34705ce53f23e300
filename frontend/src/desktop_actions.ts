// Handing a workspace path to the desktop's own programs, and stopping one
// running call while its turn goes on.

import { errorText, invoke } from "./lib/bridge";
import { chatFolders } from "./chat_folders";
import { placeOfPath, type PathPlace } from "./lib/desktop_paths";
import { banner, currentThread, workspaceRoot } from "./state";

export type DesktopOpen = "editor" | "fileManager" | "terminal";

const OPEN_COMMANDS: Record<DesktopOpen, string> = {
  editor: "virelo_open_path_in_editor",
  fileManager: "virelo_reveal_in_file_manager",
  terminal: "virelo_open_path_in_terminal",
};

// A path as the person knows it and as the desktop finds it, for the chat
// shown: its workspace's files by their path inside it, an attached folder's
// by that folder's name.
export function placeInChat(path: string): PathPlace {
  return placeOfPath(workspaceRoot.value, chatFolders.value.attached.map((f) => f.folder), path);
}

export async function openOnDesktop(how: DesktopOpen, path: string): Promise<void> {
  const onDisk = placeInChat(path).onDisk;
  if (!onDisk) return;
  try {
    await invoke(OPEN_COMMANDS[how], { path: onDisk });
  } catch (error) {
    banner.value = errorText(error);
  }
}

// The card turns "stopped" when the call's own result arrives; false here
// only means the call had already ended.
export async function stopToolCall(callId: string): Promise<void> {
  const threadId = currentThread.value;
  if (!threadId || !callId) return;
  try {
    await invoke("virelo_host_chat_turn_cancel_tool", { request: { threadId, callId } });
  } catch (error) {
    banner.value = errorText(error);
  }
}
