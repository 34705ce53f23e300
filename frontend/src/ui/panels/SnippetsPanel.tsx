import { useEffect, useState } from "preact/hooks";
import { QuestionBox, useQuestion } from "../Question";
import { deleteSnippet, editSnippet, insertIntoComposer, searchSnippets, setSnippetHidden, snippetQuery, snippets, stashSnippet, type Snippet } from "./store";

export function SnippetsPanel() {
  const [content, setContent] = useState("");
  const [note, setNote] = useState("");
  useEffect(() => void searchSnippets(), []);
  return (
    <div class="snippets-panel" id="snippets">
      <input
        id="snippet-search"
        type="search"
        aria-label="Search snippets"
        placeholder="Search snippets"
        value={snippetQuery.value}
        onInput={(e) => void searchSnippets(e.currentTarget.value)}
      />
      <ul class="snippet-list">
        {snippets.value.map((snippet) => (
          <SnippetRow key={snippet.id} snippet={snippet} />
        ))}
        {snippets.value.length === 0 && <li class="muted">No snippets{snippetQuery.value ? " match" : " yet"}.</li>}
      </ul>
      <form
        class="snippet-new"
        onSubmit={async (e) => {
          e.preventDefault();
          if (await stashSnippet(content, note)) {
            setContent("");
            setNote("");
          }
        }}
      >
        <textarea id="snippet-content" rows={3} aria-label="New snippet" placeholder="New snippet" value={content} onInput={(e) => setContent(e.currentTarget.value)} />
        <div class="row">
          <input id="snippet-note" aria-label="Note" placeholder="Note (optional)" value={note} onInput={(e) => setNote(e.currentTarget.value)} />
          <button type="submit" id="snippet-save" disabled={!content.trim()}>
            Save
          </button>
        </div>
      </form>
    </div>
  );
}

function SnippetRow({ snippet }: { snippet: Snippet }) {
  const [editing, setEditing] = useState(false);
  // Deleting cannot be undone, so the row asks first.
  const question = useQuestion();
  const [content, setContent] = useState(snippet.content);
  const [note, setNote] = useState(snippet.note);
  if (editing) {
    return (
      <li class="snippet editing" data-snippet-id={snippet.id}>
        <form
          onSubmit={async (e) => {
            e.preventDefault();
            if (await editSnippet(snippet.id, content, note)) setEditing(false);
          }}
        >
          <textarea class="snippet-edit-content" rows={3} aria-label="Snippet text" value={content} onInput={(e) => setContent(e.currentTarget.value)} />
          <div class="row">
            <input class="snippet-edit-note" aria-label="Note" placeholder="Note (optional)" value={note} onInput={(e) => setNote(e.currentTarget.value)} />
            <button type="submit" class="snippet-edit-save" disabled={!content.trim()}>
              Save
            </button>
            <button type="button" class="snippet-edit-cancel" onClick={() => setEditing(false)}>
              Cancel
            </button>
          </div>
        </form>
      </li>
    );
  }
  return (
    <li class="snippet" data-snippet-id={snippet.id} data-agent-visible={snippet.agentVisible ? "true" : "false"}>
      {snippet.note && <div class="snippet-note">{snippet.note}</div>}
      <pre class="snippet-content">{snippet.content}</pre>
      <div class="row">
        <span class="muted">{snippet.creator === "agent" ? "from the agent" : "yours"}</span>
        {!snippet.agentVisible && <span class="snippet-hidden muted">hidden from the agent</span>}
        <span class="spacer" />
        <button type="button" class="snippet-insert" onClick={() => insertIntoComposer(snippet.content)}>
          Insert
        </button>
        <button
          type="button"
          class="snippet-edit"
          onClick={() => {
            setContent(snippet.content);
            setNote(snippet.note);
            question.close();
            setEditing(true);
          }}
        >
          Edit
        </button>
        <button
          type="button"
          class="snippet-hide"
          title={snippet.agentVisible ? "The agent's snippet search will not find it" : "Let the agent's snippet search find it again"}
          onClick={() => setSnippetHidden(snippet.id, snippet.agentVisible)}
        >
          {snippet.agentVisible ? "Hide from agent" : "Show to agent"}
        </button>
        <button type="button" class="snippet-delete" onClick={(e) => question.ask(e)}>
          Delete
        </button>
      </div>
      {question.open && (
        <QuestionBox
          question={question}
          class="snippet-delete-ask"
          label="Delete snippet"
          confirmClass="snippet-delete-confirm"
          confirmLabel="Delete"
          cancelClass="snippet-delete-cancel"
          onConfirm={() => void deleteSnippet(snippet.id)}
        >
          Delete this snippet? This cannot be undone.
        </QuestionBox>
      )}
    </li>
  );
}
