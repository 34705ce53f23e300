// What a person reads when something fails: one sentence that says what
// happened and what to do, with the native text kept as the detail (folded
// away in the view). Errors that a setting can mend point to Settings.

export type ErrorView = {
  sentence: string;
  // The text as the native side gave it; empty when the sentence is that text.
  detail: string;
  // The setting that mends it, when one does.
  settings: boolean;
};

type Rule = { test: (raw: string) => boolean; sentence: string; settings: boolean };

const starts = (prefix: string) => (raw: string) => raw.startsWith(prefix);
const has = (...marks: string[]) => (raw: string) => marks.some((mark) => raw.includes(mark));

// First match wins; the tests go from the most to the least specific.
const RULES: Rule[] = [
  {
    test: has("No runnable LLM provider"),
    sentence: "No model is set up yet. Choose a provider, a model and (for OpenRouter) an API key in Settings.",
    settings: true,
  },
  {
    test: starts("virelo.provider_connect:"),
    sentence: "The model provider could not be reached. Check the endpoint address in Settings and that the provider is running.",
    settings: true,
  },
  {
    test: (raw) => raw.startsWith("virelo.credits_required:") || raw.includes("house_credits_empty"),
    sentence: "The provider says the account has no credits left. Add credits with the provider or choose another provider in Settings.",
    settings: true,
  },
  {
    test: starts("virelo.no_endpoints:"),
    sentence: "The provider has no endpoint for the chosen model. Choose another model in Settings.",
    settings: true,
  },
  {
    test: has("(401 ", "(403 ", "Invalid API key", "invalid api key", "Unauthorized", "No auth credentials"),
    sentence: "The provider refused the API key. Enter a valid key in Settings.",
    settings: true,
  },
  {
    test: has("Refusing to send the API key over plain http"),
    sentence: "The API key is only sent over https to a remote host. Use an https endpoint address in Settings.",
    settings: true,
  },
  {
    test: has("(429 ", "rate limit", "Rate limit"),
    sentence: "The provider is limiting requests right now. Wait a moment, then retry.",
    settings: false,
  },
  {
    test: (raw) => raw.startsWith("virelo.provider_start_timeout:") || raw.startsWith("virelo.provider_timeout:") || raw.includes("did not respond within"),
    sentence: "The model provider did not answer in time. Retry, or check the provider in Settings.",
    settings: true,
  },
  {
    test: (raw) => raw.startsWith("virelo.stream_idle_timeout:") || raw.startsWith("virelo.stream_truncated:") || raw.startsWith("virelo.provider_body:"),
    sentence: "The provider's answer broke off before it was complete. Retry the message.",
    settings: false,
  },
  {
    test: (raw) => raw.startsWith("virelo.provider_http:") || /\(5\d\d /.test(raw),
    sentence: "The model provider answered with an error. Retry in a moment.",
    settings: false,
  },
];

// A native code in front ("virelo.something:"), or a text that does not read
// as a sentence, gets a general sentence of its own.
function readsAsSentence(raw: string): boolean {
  return !/^[a-z_.]+:/.test(raw) && /^[A-Z]/.test(raw) && /[.!?)]$/.test(raw) && raw.length <= 300 && !raw.includes("\n");
}

export function explainError(raw: string): ErrorView {
  const text = raw.trim();
  for (const rule of RULES) {
    if (rule.test(text)) return { sentence: rule.sentence, detail: text, settings: rule.settings };
  }
  if (readsAsSentence(text)) return { sentence: text, detail: "", settings: false };
  return { sentence: "Something went wrong. The details below say what the program saw.", detail: text, settings: false };
}
