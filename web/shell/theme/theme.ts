// Applies a colour theme to the page and keeps the setting "theme".
//
// Only the main window applies a theme; the overlay and meeting windows keep
// the style sheet's light defaults. Each window has its own copy of this
// module, so changing the theme here restyles no other window.

import { storeGet, storeSet } from "../native-bridge";
import { DEFAULT_BODY_FONT, getTheme, themes, type ThemeId } from "./themes";

/** What the setting "theme" holds: a theme id, or "system" to follow the system's dark mode. */
export type ThemeSetting = "system" | ThemeId;

/** Settings key of the theme. */
export const THEME_SETTING_KEY = "theme";

/** The setting used until the stored one is loaded, and for any value not understood. */
export const DEFAULT_THEME_SETTING: ThemeSetting = "system";

/** Media query of the system's dark appearance. */
export const DARK_MODE_QUERY = "(prefers-color-scheme: dark)";

const THEME_SETTINGS: readonly ThemeSetting[] = ["system", "light", "dark", "claude"];

let currentSetting: ThemeSetting = DEFAULT_THEME_SETTING;

// The system dark-mode query: undefined until first needed, null when the page
// has no media-query support. Made once; its listener stays for the page's life.
let darkModeQuery: MediaQueryList | null | undefined;

/** The value when it is one of the accepted settings, else "system". */
export function normalizeThemeSetting(value: unknown): ThemeSetting {
  return THEME_SETTINGS.find((setting) => setting === value) ?? DEFAULT_THEME_SETTING;
}

/** The theme a setting stands for: "system" by the dark-mode flag, any other setting as it is. */
export function resolveThemeSetting(setting: ThemeSetting, prefersDark: boolean): ThemeId {
  if (setting === "system") return prefersDark ? "dark" : "light";
  return setting;
}

/**
 * Applies the theme with this id (the light theme for an unknown id): its
 * variables on the root element, its body font, the class "dark" and the
 * colour scheme, and the class "theme-" + id. Returns the applied id.
 */
export function applyTheme(id: string): ThemeId {
  const theme = getTheme(id);
  const root = document.documentElement;

  for (const [name, value] of Object.entries(theme.vars)) root.style.setProperty(name, value);
  for (const [name, value] of Object.entries(theme.extras ?? {})) root.style.setProperty(name, value);

  if (document.body) document.body.style.fontFamily = theme.fonts?.body ?? DEFAULT_BODY_FONT;

  root.classList.toggle("dark", theme.isDark);
  root.style.colorScheme = theme.isDark ? "dark" : "light";

  for (const other of themes) root.classList.remove(`theme-${other.id}`);
  root.classList.add(`theme-${theme.id}`);
  return theme.id;
}

function onSystemAppearanceChange(event: MediaQueryListEvent): void {
  if (currentSetting === "system") applyTheme(event.matches ? "dark" : "light");
}

function systemDarkModeQuery(): MediaQueryList | null {
  if (darkModeQuery !== undefined) return darkModeQuery;
  darkModeQuery = null;
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return null;
  const query = window.matchMedia(DARK_MODE_QUERY);
  if (typeof query.addEventListener === "function") {
    query.addEventListener("change", onSystemAppearanceChange);
  } else {
    // Older engines only know the deprecated listener form.
    query.addListener(onSystemAppearanceChange);
  }
  darkModeQuery = query;
  return query;
}

/**
 * Applies a setting with the system's current appearance (light when the
 * page cannot tell). Returns the applied id.
 */
export function applyThemeSetting(setting: ThemeSetting): ThemeId {
  const prefersDark = systemDarkModeQuery()?.matches ?? false;
  return applyTheme(resolveThemeSetting(setting, prefersDark));
}

/** The current setting, normalised. "system" until `initTheme` has run. */
export function getThemeSetting(): ThemeSetting {
  return currentSetting;
}

/**
 * Loads the stored setting, replaces it in the store when it is not one of the
 * accepted values (another text, a number, a flag, an object), and applies it.
 * A missing row (null) reads as the default and is left alone. Rejects when
 * the read fails, or when the repair write fails (the theme is applied by then).
 */
export async function initTheme(): Promise<ThemeId> {
  const stored = await storeGet(THEME_SETTING_KEY);
  const setting = normalizeThemeSetting(stored);
  currentSetting = setting;
  const needsRepair = stored !== null && stored !== undefined && stored !== setting;
  const repair = needsRepair ? storeSet(THEME_SETTING_KEY, setting) : undefined;
  const applied = applyThemeSetting(setting);
  await repair;
  return applied;
}

/**
 * Makes `value` (normalised) the current setting, applies it at once and then
 * stores it. A failed write rejects after the look has changed.
 */
export async function setTheme(value: unknown): Promise<ThemeId> {
  const setting = normalizeThemeSetting(value);
  currentSetting = setting;
  const applied = applyThemeSetting(setting);
  await storeSet(THEME_SETTING_KEY, setting);
  return applied;
}
