import { PanelKeys } from "./panels/Dock";

export function HelpView() {
  const platform = typeof document === "undefined" ? "" : document.body.dataset.platform ?? "";
  return (
    <section class="panel" id="help">
      <h2>Help</h2>
      <p>Open a folder to work in, choose a model under Settings, then write to the assistant.</p>
      <h3>Keyboard</h3>
      <dl class="keys">
        <dt>Enter</dt><dd>send the message</dd>
        <dt>Shift+Enter</dt><dd>new line in the message</dd>
        <dt>Escape</dt><dd>stop the running turn (in the message field)</dd>
        <dt>Ctrl+O</dt><dd>open a folder</dd>
        <dt>Ctrl+N</dt><dd>new chat in the workspace</dd>
        <dt>Ctrl+L</dt><dd>go to the message field</dd>
        <dt>Ctrl+,</dt><dd>settings</dd>
        <dt>Ctrl+/</dt><dd>this help</dd>
        <dt>Ctrl++ or Ctrl+=</dt><dd>zoom in</dd>
        <dt>Ctrl+-</dt><dd>zoom out</dd>
        <dt>Ctrl+0</dt><dd>actual size</dd>
        <dt>Ctrl+Q</dt><dd>quit</dd>
        <PanelKeys />
        <dt>Tab</dt><dd>moves between every control; cards answer with Enter or Space</dd>
      </dl>
      <p class="muted">Platform: <output id="platform">{platform}</output></p>
    </section>
  );
}
