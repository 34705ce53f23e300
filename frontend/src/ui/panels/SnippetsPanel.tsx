import { useEffect, useState } from "preact/hooks";
import { archiveSnippet, insertIntoComposer, searchSnippets, snippetQuery, snippets, stashSnippet } from "./store";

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
          <li key={snippet.id} class="snippet" data-snippet-id={snippet.id}>
            {snippet.note && <div class="snippet-note">{snippet.note}</div>}
            <pre class="snippet-content">{snippet.content}</pre>
            <div class="row">
              <span class="muted">{snippet.creator === "agent" ? "from the agent" : "yours"}</span>
              <span class="spacer" />
              <button type="button" class="snippet-insert" onClick={() => insertIntoComposer(snippet.content)}>
                Insert
              </button>
              <button type="button" onClick={() => archiveSnippet(snippet.id)}>
                Archive
              </button>
            </div>
          </li>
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
