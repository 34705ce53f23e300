// Requests that a running turn sends to the window through the turn bus
// ("virelo://host-turn-request"), and the replies the window gives. The turn
// waits for the reply, so every request gets exactly one answer.

import { firstText, isObject, text, type Json, type JsonObject } from "./bridge";

export const ACTION_FILE_EDIT_APPROVAL = "host_turn_file_edit_approval";
export const ACTION_ASK = "host_turn_ask";
export const ACTION_GATE_SETTLED = "host_turn_gate_settled";

export type AskOption = { id: string; label: string };
export type AskQuestion = { id: string; prompt: string; options: AskOption[]; multiple: boolean };

export type PendingRequest = {
  requestId: string;
  action: string;
  threadId: string;
  turnId: string;
  body: JsonObject;
};

export function readRequest(payload: Json): PendingRequest | undefined {
  if (!isObject(payload)) return undefined;
  const requestId = text(payload.requestId).trim();
  if (!requestId) return undefined;
  const body = isObject(payload.body) ? payload.body : {};
  return {
    requestId,
    action: text(payload.action),
    threadId: firstText(body, ["threadId", "thread_id", "chatId", "chat_id"]),
    turnId: firstText(body, ["turnId", "turn_id"]),
    body,
  };
}

// Pending requests keyed by id; a settled gate (answered here or elsewhere,
// for example by a remote client) removes its card.
export type RequestState = ReadonlyMap<string, PendingRequest>;

export function addRequest(state: RequestState, request: PendingRequest): RequestState {
  const next = new Map(state);
  next.set(request.requestId, request);
  return next;
}

export function settleRequest(state: RequestState, requestId: string): RequestState {
  if (!state.has(requestId.trim())) return state;
  const next = new Map(state);
  next.delete(requestId.trim());
  return next;
}

// A sealed turn waits for nothing more: its cards go (a card answered
// after a stop would reach nobody).
export function settleTurnRequests(state: RequestState, threadId: string, turnId: string): RequestState {
  const thread = threadId.trim();
  const turn = turnId.trim();
  if (!thread || !turn) return state;
  const next = new Map([...state].filter(([, r]) => r.threadId.trim() !== thread || r.turnId.trim() !== turn));
  return next.size === state.size ? state : next;
}

// A card waits in the chat whose turn sent it. Shown in any other chat (the
// window shows every open card, so no turn waits unseen), it names the chat
// that asked: an answer given there goes to that chat's turn.
export function askedElsewhere(request: PendingRequest, shownChat: string): boolean {
  const asker = request.threadId.trim();
  return asker !== "" && asker !== shownChat.trim();
}

const CHAT_NAME_LENGTH = 60;
// The titles a chat has before it is named, which every new chat shares.
const PLACEHOLDER_TITLES = new Set(["New Chat", "Side chat", "New Thread"]);

// The asking chat by its title, else (no title yet, or the one every new
// chat has) by the start of its first message.
export function askingChatName(title: string, firstMessage: string): string {
  const named = title.trim();
  if (named && !PLACEHOLDER_TITLES.has(named)) return named;
  const words = [...firstMessage.trim().replace(/\s+/g, " ")];
  if (words.length === 0) return named || "Untitled chat";
  return words.length > CHAT_NAME_LENGTH ? words.slice(0, CHAT_NAME_LENGTH - 1).join("").trimEnd() + "…" : words.join("");
}

export const askedInText = (chat: string) => `From the chat “${chat}”`;

// ---- file-edit approval -------------------------------------------------

export type ApprovalView = { toolName: string; paths: string[]; targetCount: number };

export function approvalView(request: PendingRequest): ApprovalView {
  const paths = Array.isArray(request.body.paths) ? request.body.paths.filter((p): p is string => typeof p === "string") : [];
  const count = typeof request.body.targetCount === "number" ? request.body.targetCount : paths.length;
  return { toolName: text(request.body.toolName), paths, targetCount: Math.max(1, count) };
}

// The texts of the edit to show: the request carries the call's arguments;
// the live card of the same call has only their sizes, so it serves only a
// request that came without them.
export function approvalArgs(request: PendingRequest, cardArgs: Json | undefined): Json {
  return isObject(request.body.args) ? request.body.args : (cardArgs ?? null);
}

export function approvalReply(approved: boolean): JsonObject {
  return { ok: true, approved };
}

// ---- ask-the-user -------------------------------------------------------

export const ASK_NO_TURN_TEXT = "Coding turn was cancelled.";
export const ASK_NO_QUESTION_TEXT = "ask_question requires at least one question.";
export const ASK_BAD_QUESTION_TEXT = "ask_question requires an exact id, prompt, and at least two options per question.";
export const ASK_DUPLICATE_QUESTIONS_TEXT = "ask_question contains duplicate question ids.";
export const askBadOptionText = (questionId: string) => `ask_question ${questionId} requires exact option ids and labels.`;
export const askDuplicateOptionsText = (questionId: string) => `ask_question ${questionId} contains duplicate option ids.`;

export type AskCheck = { questions: AskQuestion[] } | { reply: JsonObject };

function failed(error: string, status: "failed" | "cancelled" = "failed"): { reply: JsonObject } {
  return { reply: { ok: false, error, status } };
}

// Checks the questions before a card is shown; the first fault is the
// reply, and no card appears.
export function checkAsk(request: PendingRequest): AskCheck {
  if (!request.turnId) return failed(ASK_NO_TURN_TEXT, "cancelled");
  const raw = Array.isArray(request.body.questions) ? request.body.questions : [];
  if (raw.length === 0) return failed(ASK_NO_QUESTION_TEXT);
  const questions: AskQuestion[] = [];
  const seenQuestions = new Set<string>();
  for (const entry of raw) {
    if (!isObject(entry)) return failed(ASK_BAD_QUESTION_TEXT);
    const id = text(entry.id).trim();
    const prompt = (text(entry.prompt) || text(entry.question)).trim();
    const options = Array.isArray(entry.options) ? entry.options : [];
    if (!id || !prompt || options.length < 2) return failed(ASK_BAD_QUESTION_TEXT);
    const read: AskOption[] = [];
    const seenOptions = new Set<string>();
    for (const option of options) {
      const optionId = isObject(option) ? text(option.id).trim() : "";
      const label = isObject(option) ? text(option.label).trim() : "";
      if (!optionId || !label) return failed(askBadOptionText(id));
      if (seenOptions.has(optionId)) return failed(askDuplicateOptionsText(id));
      seenOptions.add(optionId);
      read.push({ id: optionId, label });
    }
    if (seenQuestions.has(id)) return failed(ASK_DUPLICATE_QUESTIONS_TEXT);
    seenQuestions.add(id);
    questions.push({ id, prompt, options: read, multiple: entry.allow_multiple === true });
  }
  return { questions };
}

// What the user has chosen so far on one card.
export type AskDraft = Record<string, { chosen: string[]; other: string }>;

export function toggleOption(draft: AskDraft, question: AskQuestion, optionId: string): AskDraft {
  const current = draft[question.id] ?? { chosen: [], other: "" };
  let chosen: string[];
  if (question.multiple) {
    chosen = current.chosen.includes(optionId) ? current.chosen.filter((id) => id !== optionId) : [...current.chosen, optionId];
  } else {
    chosen = current.chosen.includes(optionId) ? [] : [optionId];
  }
  return { ...draft, [question.id]: { ...current, chosen } };
}

export function setOther(draft: AskDraft, questionId: string, other: string): AskDraft {
  const current = draft[questionId] ?? { chosen: [], other: "" };
  return { ...draft, [questionId]: { ...current, other } };
}

export function askComplete(questions: AskQuestion[], draft: AskDraft): boolean {
  return questions.every((q) => {
    const answer = draft[q.id];
    return answer !== undefined && (answer.chosen.length > 0 || answer.other.trim() !== "");
  });
}

// Chosen options win over free text when both are there.
export function askReply(questions: AskQuestion[], draft: AskDraft): JsonObject {
  const answers: JsonObject = {};
  for (const q of questions) {
    const answer = draft[q.id];
    if (!answer) continue;
    if (answer.chosen.length > 0) answers[q.id] = { type: "option", optionIds: answer.chosen };
    else if (answer.other.trim()) answers[q.id] = { type: "other", text: answer.other.trim() };
  }
  return { ok: true, answers };
}

export function askDismissReply(): JsonObject {
  return { ok: true, answers: {} };
}

// ---- requests of other senders ------------------------------------------

// The local peer server asks a window to make sure a chat exists, to attach
// a job, to begin preparation, to cancel or to release; the window answers
// each with an object whose "ok" tells success.
export function plainReply(request: PendingRequest, knownThread: string): JsonObject {
  switch (request.action) {
    case "ensure_thread":
    case "attach":
      return { ok: true, threadId: request.threadId || knownThread };
    case "begin_prep":
    case "release":
    case "cancel":
      return { ok: true };
    default:
      return { ok: false, error: `Unsupported host turn request \`${request.action}\`.` };
  }
}
