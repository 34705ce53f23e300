// How the window looks: light or dark (following the desktop unless the
// person chose one), and the text size that the View menu's zoom items and
// keys change. Both are kept in the page's own storage.

export type LookChoice = "system" | "light" | "dark";

export const LOOK_STORAGE_KEY = "vudovoveviz.look";
export const ZOOM_STORAGE_KEY = "vudovoveviz.zoom";

export const ZOOM_STEPS = [0.8, 0.9, 1, 1.1, 1.25, 1.4, 1.6, 1.8];
const BASE_FONT_PX = 14;

export function readLook(value: string | null | undefined): LookChoice {
  return value === "light" || value === "dark" ? value : "system";
}

export function effectiveLook(choice: LookChoice, desktopPrefersDark: boolean): "light" | "dark" {
  if (choice === "system") return desktopPrefersDark ? "dark" : "light";
  return choice;
}

export function readZoom(value: string | null | undefined): number {
  const parsed = Number(value);
  return ZOOM_STEPS.includes(parsed) ? parsed : 1;
}

// One step in the list, or back to 1 for direction 0; the ends hold.
export function stepZoom(current: number, direction: -1 | 0 | 1): number {
  if (direction === 0) return 1;
  const at = ZOOM_STEPS.indexOf(current);
  const index = at < 0 ? ZOOM_STEPS.indexOf(1) : at;
  return ZOOM_STEPS[Math.min(ZOOM_STEPS.length - 1, Math.max(0, index + direction))]!;
}

export function fontSizeFor(zoom: number): string {
  return `${Math.round(BASE_FONT_PX * zoom * 100) / 100}px`;
}
