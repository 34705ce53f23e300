// The folders of the chat shown: read from its lane binding, attached and
// detached through the chat-lane commands, read again when a binding changes.

import { signal } from "@preact/signals";
import { errorText, invoke, listen } from "./lib/bridge";
import { readChatFolders, type ChatFolders } from "./lib/lanes";

export const chatFolders = signal<ChatFolders>({ main: null, attached: [] });
export const chatFoldersError = signal("");
let shownChat = "";
let asked = 0;

export async function loadChatFolders(chatId: string): Promise<void> {
  shownChat = chatId;
  const mine = ++asked;
  if (!chatId) {
    chatFolders.value = { main: null, attached: [] };
    return;
  }
  try {
    const binding = await invoke("virelo_chat_lane_binding", { request: { chatId } });
    if (mine === asked) chatFolders.value = readChatFolders(binding);
  } catch {
    // A chat bound to no folder has no binding to show.
    if (mine === asked) chatFolders.value = { main: null, attached: [] };
  }
}

async function change(work: () => Promise<unknown>): Promise<void> {
  try {
    await work();
    chatFoldersError.value = "";
  } catch (error) {
    chatFoldersError.value = errorText(error);
  }
  await loadChatFolders(shownChat);
}

export function attachChatFolder(chatId: string, folder: string, writable: boolean): Promise<void> {
  return change(() => invoke("virelo_chat_lane_attach", { request: { chatId, folder: folder.trim(), isWritable: writable } }));
}

export function detachChatFolder(chatId: string, folder: string): Promise<void> {
  return change(() => invoke("virelo_chat_lane_detach", { request: { chatId, folder } }));
}

listen("virelo://chat-lane-binding-changed", () => void loadChatFolders(shownChat));
