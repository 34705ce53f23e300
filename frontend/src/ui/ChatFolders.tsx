import { useEffect, useState } from "preact/hooks";
import { attachChatFolder, chatFolders, chatFoldersError, detachChatFolder, loadChatFolders } from "../chat_folders";

// The chat's folders, from the bar above it: which folders the chat may read
// and write, a folder attached (read-only unless ticked) or detached.
export function ChatFolders({ chatId }: { chatId: string }) {
  const [folder, setFolder] = useState("");
  const [writable, setWritable] = useState(false);
  useEffect(() => void loadChatFolders(chatId), [chatId]);
  const { main, attached } = chatFolders.value;
  if (!chatId || !main) return null;
  return (
    <details class="chat-folders" id="chat-folders">
      <summary>Folders ({1 + attached.length})</summary>
      <ul aria-label="Folders of this chat">
        <li class="chat-folder" data-folder={main.folder}>
          <code>{main.folder}</code> <span class="muted">main, writable</span>
        </li>
        {attached.map((f) => (
          <li key={f.folder} class="chat-folder" data-folder={f.folder} data-writable={String(f.writable)}>
            <code>{f.folder}</code> <span class="muted">{f.writable ? "attached, writable" : "attached, read-only"}</span>{" "}
            <button type="button" class="detach-folder" onClick={() => detachChatFolder(chatId, f.folder)}>
              Detach
            </button>
          </li>
        ))}
      </ul>
      <form
        class="row"
        onSubmit={(e) => {
          e.preventDefault();
          if (!folder.trim()) return;
          void attachChatFolder(chatId, folder, writable).then(() => setFolder(""));
        }}
      >
        <input id="attach-folder-path" aria-label="Folder to attach" placeholder="/path/to/another/folder" value={folder} onInput={(e) => setFolder(e.currentTarget.value)} />
        <label>
          <input type="checkbox" id="attach-folder-writable" checked={writable} onChange={(e) => setWritable(e.currentTarget.checked)} />
          writable
        </label>
        <button type="submit" id="attach-folder">Attach</button>
      </form>
      {chatFoldersError.value && <p class="turn-error" id="chat-folders-error">{chatFoldersError.value}</p>}
    </details>
  );
}
