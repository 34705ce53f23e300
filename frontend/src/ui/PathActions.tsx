import { openOnDesktop } from "../desktop_actions";

// The desktop's editor, file manager and a terminal for one workspace path.
// The buttons' words come from the style sheet, so a list of paths still
// reads (and copies) as just its paths.
export function PathActions({ path }: { path: string }) {
  return (
    <span class="path-actions" data-path={path}>
      <button type="button" class="open-in-editor" aria-label={`Open ${path} in the editor`} title="Open in the desktop's editor" onClick={() => void openOnDesktop("editor", path)} />
      <button type="button" class="reveal-in-file-manager" aria-label={`Show ${path} in the file manager`} title="Show in the file manager" onClick={() => void openOnDesktop("fileManager", path)} />
      <button type="button" class="open-terminal-here" aria-label={`Open a terminal in the folder of ${path}`} title="Open a terminal here" onClick={() => void openOnDesktop("terminal", path)} />
    </span>
  );
}
