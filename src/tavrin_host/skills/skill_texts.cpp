/*
 * Holds the Markdown bodies of two skills, which skills.cpp writes into the bundled skills folder
 * whenever the file there differs. An edit here therefore reaches the disk the next time the
 * matching function runs. A const at namespace scope is private to its file unless declared extern
 * first, so the include must stay above the definitions.
 */
#include "tavrin_host/skills/skills.hpp"

namespace tavrin_host::skills {

// Everything between the md delimiters is stored as it stands, quotes and final newline included,
// so the text must not contain the closing delimiter itself. The loader reads it back from disk
// and trims it before joining it to the project's own design file.
const std::string_view DESIGN_STANCE_TEXT = R"md(# Design Stance

Before any mutation that touches the UI, challenge your plan against these five.

The viewer to design for is stateless: a human glancing at the screen with no memory of how they got here, no knowledge of this product's conventions, and no patience. What they understand in that glance, and in what order, is all the screen has. Intuitive means legible to a stateless glance.

Answer each question specifically for this screen, not in the abstract. A generic answer is no answer.

### 1. The glance identity

In the first glance, what does a stateless viewer understand this screen is, and what did they come here to do? Name the single element that carries that.

### 2. The eye order

Where does the eye land first, second, and never? Does that sequence match the order in which the viewer needs to understand? Equal weight aims the eye at nothing: refuse it. The eye finds the isolated, weighted thing first, so choose that thing on purpose.

### 3. The disclosure cut

What must be clear and guiding right now, and what can wait until it is asked for? Show what teaches; hide what waits.

### 4. The premium signal

Name the one piece of polish that reads as care rather than decoration. Premium is materiality, rhythm and restraint, not gradients, glow, or motion for its own sake. If you can't name what the polish is *doing*, it's decoration.

### 5. The word test

Read every word as someone who has never seen the product. Which word would they misread? Labels are voice, not structure: all-caps tax-form labels, jargon and internal names fail. The words are a composition to be looked at that happens to be readable.

---

Run the five before placing a single element. If a specific answer to any one wouldn't change what you place, you're performing the question, not holding it.
)md";

// Unlike the stance, this text is not read back or trimmed here: resolve_tavrin_skill_paths writes
// it out and lists only the file's path, so whoever opens that file gets these exact characters.
const std::string_view COPYWRITING_SKILL_TEXT = R"md(# Copywriting Skill

Use this when writing new copy is part of the task: headlines, CTAs, product UI strings, landing copy, emails, empty states, errors, or other user-facing words.

Prefer the product voice already present in the workspace. Match tone, length, and specificity of nearby copy before inventing a new register.

Write for the exact surface: one job per string, concrete over clever, and no filler.

Refuse smug copy: it is a slop mode. That is the condescending second-person editorial voice with a knowing wink, which talks to the reader as if landing a clever retort ("You don't need another dashboard." "Spoiler: it was never the font."), and the "it's not this, it's that" cadence. It talks down. Keep it out of chat with the user and out of every headline, CTA, empty state, error and marketing line.

When editing existing copy, preserve meaning and constraints unless the user asked to change them.

Prefer short alternatives when several options fit; do not pad with synonyms or marketing fog.
)md";

}  // namespace tavrin_host::skills
