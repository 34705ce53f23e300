// Model text is Markdown from an outside party: it is rendered with marked,
// code blocks are highlighted, and the result always passes DOMPurify before
// it reaches the page.

import DOMPurify from "dompurify";
import { Marked } from "marked";
import hljs from "highlight.js/lib/common";

const renderer = new Marked({
  gfm: true,
  breaks: false,
  async: false,
  renderer: {
    code({ text: source, lang }) {
      const language = (lang ?? "").trim().split(/\s+/)[0] ?? "";
      const highlighted =
        language && hljs.getLanguage(language)
          ? hljs.highlight(source, { language, ignoreIllegals: true }).value
          : hljs.highlightAuto(source).value;
      return `<pre><code class="hljs">${highlighted}</code></pre>`;
    },
  },
});

export function renderMarkdown(source: string): string {
  const html = renderer.parse(source) as string;
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true }, FORBID_TAGS: ["style", "form", "input"] });
}
