// The main window's route table. Each path is matched whole against the
// fragment's path, ignoring letter case; there is no fallback route.

import type { ReactNode } from "react";
import { AboutPage } from "../../pages/about";
import { AiInstructionsPage } from "../../pages/ai-instructions";
import { AiServicePage } from "../../pages/ai-service";
import { HistoryPage } from "../../pages/history";
import { HotwordsPage } from "../../pages/hotwords";
import { MeetingsPage } from "../../pages/meetings";
import { OverviewPage } from "../../pages/overview";
import { SettingsPage } from "../../pages/settings";
import { TeamWorkspacePage } from "../../pages/team-workspace";
import { VoiceEnginePage } from "../../pages/voice-engine";
import { Redirect, useRoutePath } from "../../pages/shared/hash-router";

export interface RouteContext {
  readonly recoveredMeetingCount: number;
  readonly onRecoveredMeetingCountChange: (count: number) => void;
}

type RouteElement = (context: RouteContext) => ReactNode;

export const ROUTES: Readonly<Record<string, RouteElement>> = Object.freeze({
  "/": ({ recoveredMeetingCount }) => <OverviewPage recoveredMeetingCount={recoveredMeetingCount} />,
  "/meetings": ({ recoveredMeetingCount, onRecoveredMeetingCountChange }) => (
    <MeetingsPage
      recoveredMeetingCount={recoveredMeetingCount}
      onRecoveredMeetingCountChange={onRecoveredMeetingCountChange}
    />
  ),
  "/history": () => <HistoryPage />,
  "/favorites": () => <Redirect to="/history" />,
  "/hotwords": () => <HotwordsPage />,
  "/dictionary": () => <Redirect to="/hotwords" />,
  "/voice-engine": () => <VoiceEnginePage />,
  "/ai-instructions": () => <AiInstructionsPage />,
  "/ai-service": () => <AiServicePage />,
  "/team-workspace": () => <TeamWorkspacePage />,
  "/settings": () => <SettingsPage />,
  "/about": () => <AboutPage />,
});

/** The route of a path, matched whole and ignoring case; undefined when none matches. */
export function routeFor(path: string): RouteElement | undefined {
  const key = path.toLowerCase();
  return Object.hasOwn(ROUTES, key) ? ROUTES[key] : undefined;
}

/** The page of the current route, or nothing for a path outside the table. */
export function AppRoutes(context: RouteContext) {
  const route = routeFor(useRoutePath());
  return <>{route ? route(context) : null}</>;
}
