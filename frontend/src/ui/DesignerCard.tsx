import { designerHeadline, designerPending, type DesignerView } from "../lib/designer";
import { renderMarkdown } from "../lib/markdown";
import { designerError, stopDesigner } from "../designer_state";
import "./designer.css";

// The chat's Designer: who holds the chat, each round as it goes, and how
// the fight ended with the design system it reached.
export function DesignerCard({ view }: { view: DesignerView }) {
  const running = view.status === "running";
  return (
    <div class={`designer-card designer-${view.status}`} id="designer-card" data-status={view.status} role="status">
      <div class="designer-head">
        <strong class="designer-headline">{designerHeadline(view)}</strong>
        {running && view.jobId && (
          <button type="button" class="designer-stop" id="designer-stop" onClick={() => void stopDesigner(view)}>
            Stop the Designer
          </button>
        )}
      </div>
      {view.brief && <p class="designer-brief">Brief: {view.brief}</p>}
      {view.steps.length > 0 && (
        <ol class="designer-steps">
          {view.steps.map((step) => (
            <li key={step.wakeId} class={`designer-step designer-${step.who} step-${step.state}`}>
              <span class="designer-who">{step.who === "coder" ? "Coder" : "Designer"}</span> {step.text}
            </li>
          ))}
        </ol>
      )}
      {designerPending(view) && <p class="designer-pending">{designerPending(view)}</p>}
      {!running && (
        <p class="designer-summary" id="designer-summary">
          {view.summary} {view.rounds > 0 && `(${view.rounds} ${view.rounds === 1 ? "round" : "rounds"})`}
        </p>
      )}
      {!running && view.designSystemMd.trim() && (
        <details class="designer-system" open={view.status === "done"}>
          <summary>{view.status === "done" ? "design-system.md" : "Design system so far"}</summary>
          <div class="markdown" dangerouslySetInnerHTML={{ __html: renderMarkdown(view.designSystemMd) }} />
        </details>
      )}
      {designerError.value && <p class="designer-error">{designerError.value}</p>}
    </div>
  );
}
