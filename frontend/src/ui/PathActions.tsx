import { openOnDesktop } from "../desktop_actions";

// The desktop's editor, file manager and a terminal for one workspace path.
export function PathActions({ path }: { path: string }) {
  return (
    <span class="path-actions" data-path={path}>
      <button type="button" class="open-in-editor" title={`Open ${path} in the desktop's editor`} onClick={() => void openOnDesktop("editor", path)}>
        Editor
      </button>
      <button type="button" class="reveal-in-file-manager" title={`Show ${path} in the file manager`} onClick={() => void openOnDesktop("fileManager", path)}>
        Show
      </button>
      <button type="button" class="open-terminal-here" title={`Open a terminal in the folder of ${path}`} onClick={() => void openOnDesktop("terminal", path)}>
        Terminal
      </button>
    </span>
  );
}
