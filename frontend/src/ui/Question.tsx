import { signal } from "@preact/signals";
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef } from "preact/hooks";

// A question the window asks before something that cannot be taken back (a
// rewind, a snippet's delete). One is open at a time: asking another closes
// the first. The keyboard goes to its safe choice when it opens, Escape
// cancels it, and when it closes the keyboard goes back where it was.

const openQuestion = signal<object | null>(null);
let returnTo: HTMLElement | null = null;

function focusBefore(opener: EventTarget | null): HTMLElement | null {
  const active = document.activeElement;
  // A press on another question's button leaves the keyboard in a question
  // that is about to go; the button that asked is where it goes back then.
  if (active instanceof HTMLElement && active !== document.body && !active.closest(".confirm-question")) return active;
  return opener instanceof HTMLElement ? opener : null;
}

function giveBack(): void {
  const target = returnTo;
  returnTo = null;
  if (target?.isConnected && !target.matches(":disabled")) target.focus();
}

export type Question = { open: boolean; ask: (event?: Event) => void; close: () => void };

export function useQuestion(): Question {
  const token = useMemo(() => ({}), []);
  const open = openQuestion.value === token;
  // A question taken off the screen without an answer (its row turned into
  // an edit form, its turn went) is closed, so it does not come back later.
  useEffect(
    () => () => {
      if (openQuestion.value === token) openQuestion.value = null;
    },
    [token],
  );
  return {
    open,
    ask: (event) => {
      if (openQuestion.value === token) return;
      returnTo = focusBefore(event?.currentTarget ?? null);
      openQuestion.value = token;
    },
    close: () => {
      if (openQuestion.value !== token) return;
      openQuestion.value = null;
      giveBack();
    },
  };
}

export function QuestionBox(props: {
  question: Question;
  class: string;
  label: string;
  confirmClass: string;
  confirmLabel: string;
  cancelClass: string;
  onConfirm: () => void;
  children: ComponentChildren;
}) {
  const cancel = useRef<HTMLButtonElement>(null);
  // Before the next paint, so a key pressed at once lands on Cancel.
  useLayoutEffect(() => {
    cancel.current?.focus();
  }, []);
  return (
    <div
      class={`${props.class} thread-confirm confirm-question`}
      role="alertdialog"
      aria-label={props.label}
      onKeyDown={(event) => {
        if (event.key !== "Escape") return;
        // Escape in the message field stops a turn; here it only answers.
        event.preventDefault();
        event.stopPropagation();
        props.question.close();
      }}
    >
      <p>{props.children}</p>
      <div class="row">
        <button
          type="button"
          class={`${props.confirmClass} danger`}
          onClick={() => {
            props.question.close();
            props.onConfirm();
          }}
        >
          {props.confirmLabel}
        </button>
        <button type="button" ref={cancel} class={props.cancelClass} onClick={() => props.question.close()}>
          Cancel
        </button>
      </div>
    </div>
  );
}
