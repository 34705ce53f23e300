import type { SkillView, WhiteboardView } from "../lib/whiteboard";

// The scenes a whiteboard call drew, in the agent's order, each picture with
// its caption where the agent placed it.
export function WhiteboardBoard({ view }: { view: WhiteboardView }) {
  const count = view.sceneCount === 1 ? "1 scene" : `${view.sceneCount} scenes`;
  return (
    <section class="whiteboard" aria-label="Whiteboard">
      <header class="whiteboard-head">
        {view.title && <strong class="whiteboard-title">{view.title}</strong>}
        <span class="whiteboard-count">{count}</span>
      </header>
      {!view.drawn && (
        <p class="whiteboard-unavailable" role="note">
          {view.advice}
        </p>
      )}
      <ol class="whiteboard-scenes">
        {view.scenes.map((scene, index) => (
          <li key={index} class={`whiteboard-scene caption-${scene.placement}`} data-order={scene.order}>
            <figure>
              {scene.image ? <img src={scene.image} alt={scene.caption || scene.text} /> : <div class="whiteboard-blank" aria-hidden="true" />}
              {scene.caption && <figcaption>{scene.caption}</figcaption>}
            </figure>
            <p class="whiteboard-scene-text">
              <span class="whiteboard-order">Scene {scene.order}</span> {scene.text}
            </p>
          </li>
        ))}
      </ol>
    </section>
  );
}

// Which skill the agent loaded, and the text it now works from.
export function SkillLoaded({ view }: { view: SkillView }) {
  return (
    <div class="skill-loaded">
      <p class="skill-name">
        Loaded skill <code>{view.name || "(unnamed)"}</code>
      </p>
      {view.body && (
        <details class="skill-body">
          <summary>What was loaded</summary>
          <pre>{view.body}</pre>
        </details>
      )}
    </div>
  );
}
