// Model text is Markdown from an outside party: it is rendered with marked,
// code blocks are highlighted, and the result always passes DOMPurify before
// it reaches the page.

import DOMPurify from "dompurify";
import { Marked } from "marked";
import hljs from "highlight.js/lib/common";
import { fileLinesOf, lineNumbers } from "./code_lines";

function escapeHtml(source: string): string {
  return source.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// Every code block carries a copy button; the view copies the block's text.
export const COPY_LABEL = "Copy";
function withCopy(block: string): string {
  return `<div class="code-block"><button type="button" class="copy-code" aria-label="Copy code">${COPY_LABEL}</button>${block}</div>`;
}

function makeRenderer(highlight: boolean): Marked {
  return new Marked({
    gfm: true,
    breaks: false,
    async: false,
    renderer: {
      code({ text: source, lang }) {
        // A block that shows lines of a file numbers them as the file does.
        const lines = fileLinesOf(lang);
        const gutter = lines
          ? `<span class="line-numbers" aria-hidden="true">${lineNumbers(source, lines.firstLine)}</span>`
          : "";
        const pre = lines ? '<pre class="numbered">' : "<pre>";
        if (!highlight) return withCopy(`${pre}${gutter}<code>${escapeHtml(source)}</code></pre>`);
        const language = (lang ?? "").trim().split(/\s+/)[0] ?? "";
        const highlighted =
          language && hljs.getLanguage(language)
            ? hljs.highlight(source, { language, ignoreIllegals: true }).value
            : hljs.highlightAuto(source).value;
        return withCopy(`${pre}${gutter}<code class="hljs">${highlighted}</code></pre>`);
      },
    },
  });
}

const highlighting = makeRenderer(true);
const plain = makeRenderer(false);

// While text streams it is re-rendered on every reveal step, so code blocks
// are highlighted only once the text is complete.
export function renderMarkdown(source: string, highlight = true): string {
  const html = (highlight ? highlighting : plain).parse(source) as string;
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true }, FORBID_TAGS: ["style", "form", "input"] });
}
