// The colour themes of the main window. Colour values are "hue saturation%
// lightness%" triplets without a colour function around them, so a style can
// write hsl(var(--primary)) or hsl(var(--primary) / 0.5); `--radius` is a length.

/** Ids of the themes, in the order of the theme list. */
export type ThemeId = "light" | "dark" | "claude";

/** The variables every theme sets, in one fixed order. */
export const THEME_VARIABLES = [
  "--background",
  "--foreground",
  "--card",
  "--card-foreground",
  "--primary",
  "--primary-foreground",
  "--secondary",
  "--secondary-foreground",
  "--muted",
  "--muted-foreground",
  "--accent",
  "--accent-foreground",
  "--destructive",
  "--destructive-foreground",
  "--border",
  "--input",
  "--ring",
  "--radius",
  "--sidebar-bg",
  "--sidebar-border",
  "--sidebar-item-active-bg",
  "--sidebar-item-hover-bg",
  "--sidebar-text",
  "--sidebar-text-active",
  "--titlebar-bg",
  "--titlebar-text",
  "--titlebar-close-hover-bg",
  "--titlebar-close-hover-text",
  "--input-bg",
  "--input-border",
  "--input-focus-border",
  "--input-focus-ring",
  "--input-placeholder",
  "--success",
  "--success-foreground",
  "--warning",
  "--warning-foreground",
  "--info",
  "--info-foreground",
] as const;

export type ThemeVariable = (typeof THEME_VARIABLES)[number];

/** The four swatches the appearance page shows for a theme, in this order. */
export interface ThemePreviewColors {
  readonly bg: string;
  readonly sidebar: string;
  readonly primary: string;
  readonly accent: string;
}

export interface ThemeFonts {
  /** A font stack for the page body. */
  readonly body?: string;
}

export interface Theme {
  readonly id: ThemeId;
  /** Display name. */
  readonly name: string;
  readonly isDark: boolean;
  readonly previewColors: ThemePreviewColors;
  readonly vars: Readonly<Record<ThemeVariable, string>>;
  /** Further variables set after `vars`. */
  readonly extras?: Readonly<Record<string, string>>;
  readonly fonts?: ThemeFonts;
}

/** Body font of every theme that names none (none does). */
export const DEFAULT_BODY_FONT = '"Microsoft YaHei", "Segoe UI", -apple-system, BlinkMacSystemFont, Roboto, sans-serif';

const light: Theme = {
  id: "light",
  name: "浅色",
  isDark: false,
  previewColors: { bg: "#ffffff", sidebar: "#ffffff", primary: "#18181b", accent: "#f4f4f5" },
  vars: {
    "--background": "0 0% 100%",
    "--foreground": "240 10% 3.9%",
    "--card": "0 0% 100%",
    "--card-foreground": "240 10% 3.9%",
    "--primary": "240 5.9% 10%",
    "--primary-foreground": "0 0% 98%",
    "--secondary": "240 4.8% 95.9%",
    "--secondary-foreground": "240 5.9% 10%",
    "--muted": "240 4.8% 95.9%",
    "--muted-foreground": "240 3.8% 46.1%",
    "--accent": "240 4.8% 95.9%",
    "--accent-foreground": "240 5.9% 10%",
    "--destructive": "0 84.2% 60.2%",
    "--destructive-foreground": "0 0% 98%",
    "--border": "240 5.9% 90%",
    "--input": "240 5.9% 90%",
    "--ring": "240 5.9% 10%",
    "--radius": "0.5rem",
    "--sidebar-bg": "0 0% 100%",
    "--sidebar-border": "240 5.9% 90%",
    "--sidebar-item-active-bg": "240 4.8% 95.9%",
    "--sidebar-item-hover-bg": "240 4.8% 97.9%",
    "--sidebar-text": "240 4% 46%",
    "--sidebar-text-active": "240 10% 3.9%",
    "--titlebar-bg": "0 0% 100%",
    "--titlebar-text": "240 4% 46%",
    "--titlebar-close-hover-bg": "0 84.2% 60.2%",
    "--titlebar-close-hover-text": "0 0% 100%",
    "--input-bg": "0 0% 100%",
    "--input-border": "240 5.9% 90%",
    "--input-focus-border": "240 5.9% 10%",
    "--input-focus-ring": "240 5.9% 10%",
    "--input-placeholder": "240 4% 65%",
    "--success": "142 76% 36%",
    "--success-foreground": "0 0% 100%",
    "--warning": "38 92% 50%",
    "--warning-foreground": "0 0% 100%",
    "--info": "199 89% 48%",
    "--info-foreground": "0 0% 100%",
  },
};

const dark: Theme = {
  id: "dark",
  name: "深色",
  isDark: true,
  previewColors: { bg: "#1e1e1e", sidebar: "#181818", primary: "#569cd6", accent: "#2d2d2d" },
  vars: {
    "--background": "0 0% 12%",
    "--foreground": "0 0% 90%",
    "--card": "0 0% 15%",
    "--card-foreground": "0 0% 90%",
    "--primary": "210 60% 58%",
    "--primary-foreground": "0 0% 100%",
    "--secondary": "0 0% 18%",
    "--secondary-foreground": "0 0% 88%",
    "--muted": "0 0% 18%",
    "--muted-foreground": "0 0% 65%",
    "--accent": "0 0% 20%",
    "--accent-foreground": "0 0% 90%",
    "--destructive": "0 60% 55%",
    "--destructive-foreground": "0 0% 95%",
    "--border": "0 0% 22%",
    "--input": "0 0% 22%",
    "--ring": "210 60% 58%",
    "--radius": "0.5rem",
    "--sidebar-bg": "0 0% 10%",
    "--sidebar-border": "0 0% 18%",
    "--sidebar-item-active-bg": "0 0% 18%",
    "--sidebar-item-hover-bg": "0 0% 16%",
    "--sidebar-text": "0 0% 60%",
    "--sidebar-text-active": "0 0% 92%",
    "--titlebar-bg": "0 0% 10%",
    "--titlebar-text": "0 0% 65%",
    "--titlebar-close-hover-bg": "0 60% 50%",
    "--titlebar-close-hover-text": "0 0% 100%",
    "--input-bg": "0 0% 13%",
    "--input-border": "0 0% 22%",
    "--input-focus-border": "210 60% 58%",
    "--input-focus-ring": "210 60% 58%",
    "--input-placeholder": "0 0% 45%",
    "--success": "120 40% 55%",
    "--success-foreground": "0 0% 100%",
    "--warning": "40 80% 60%",
    "--warning-foreground": "0 0% 10%",
    "--info": "210 60% 58%",
    "--info-foreground": "0 0% 100%",
  },
};

const claude: Theme = {
  id: "claude",
  name: "暖色",
  isDark: false,
  previewColors: { bg: "#faf9f5", sidebar: "#eeece7", primary: "#b5490f", accent: "#eeece7" },
  vars: {
    "--background": "40 33% 97%",
    "--foreground": "25 8% 20%",
    "--card": "40 33% 98%",
    "--card-foreground": "25 8% 20%",
    "--primary": "22 85% 38%",
    "--primary-foreground": "40 33% 97%",
    "--secondary": "37 22% 90%",
    "--secondary-foreground": "25 8% 20%",
    "--muted": "37 22% 90%",
    "--muted-foreground": "25 6% 50%",
    "--accent": "37 22% 90%",
    "--accent-foreground": "25 8% 20%",
    "--destructive": "0 72% 51%",
    "--destructive-foreground": "0 0% 100%",
    "--border": "37 18% 84%",
    "--input": "37 18% 84%",
    "--ring": "22 85% 38%",
    "--radius": "0.5rem",
    "--sidebar-bg": "37 22% 92%",
    "--sidebar-border": "37 18% 84%",
    "--sidebar-item-active-bg": "37 22% 86%",
    "--sidebar-item-hover-bg": "37 22% 88%",
    "--sidebar-text": "25 6% 50%",
    "--sidebar-text-active": "25 8% 20%",
    "--titlebar-bg": "37 22% 92%",
    "--titlebar-text": "25 6% 50%",
    "--titlebar-close-hover-bg": "0 72% 51%",
    "--titlebar-close-hover-text": "0 0% 100%",
    "--input-bg": "40 33% 98%",
    "--input-border": "37 18% 84%",
    "--input-focus-border": "22 85% 38%",
    "--input-focus-ring": "22 85% 38%",
    "--input-placeholder": "25 6% 62%",
    "--success": "142 76% 36%",
    "--success-foreground": "0 0% 100%",
    "--warning": "38 92% 50%",
    "--warning-foreground": "0 0% 100%",
    "--info": "199 89% 48%",
    "--info-foreground": "0 0% 100%",
  },
  extras: {
    "--claude-accent-warm": "22 85% 38%",
    "--claude-bg-subtle": "40 25% 95%",
  },
};

function deepFreeze<T extends object>(value: T): T {
  for (const member of Object.values(value)) {
    if (member && typeof member === "object") deepFreeze(member as object);
  }
  return Object.freeze(value);
}

/** The theme list: light, dark, claude. */
export const themes: readonly Theme[] = deepFreeze([light, dark, claude]);

/** The theme with this id; the light theme for an id that is not in the list. */
export function getTheme(id: string): Theme {
  return themes.find((theme) => theme.id === id) ?? light;
}
