import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SCRIPT_INTERFACE_MISSING } from "../../shell/script-interface";
import { SETTINGS_EXPORT_KEYS, createExports, fetchBackendJson, type ExportSources } from ".";
import {
  installNativeShell,
  removeNativeShell,
  settle,
  type FakeNativeShell,
} from "../../test/support/fake-native-shell";

const wire = (value: unknown) => JSON.stringify(value);
const MOMENT = new Date("2026-03-04T05:06:07.000Z");
const BASE_URL = "http://127.0.0.1:48123";

function sources(overrides: Partial<ExportSources> = {}): ExportSources {
  return {
    currentBackendBaseUrl: () => BASE_URL,
    loadPromptPresets: async () => [{ id: "p1", name: "Default" }],
    loadAppPromptRules: async () => [],
    loadUserStats: async () => ({ role: "writer" }),
    getVoiceTriggerStatus: async () => ({ active: true }),
    ...overrides,
  };
}

/** A native shell whose store holds `stored` (anything else reads as nothing stored). */
function shellWithStore(stored: Record<string, unknown> = {}): FakeNativeShell {
  return installNativeShell()
    .answer("store_get", (args: { key: string }) => stored[args.key] ?? null)
    .answer("get_auto_launch", false);
}

function stubFetch(impl: (url: string, init?: RequestInit) => Promise<Response>) {
  const fetchMock = vi.fn(impl);
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

const jsonResponse = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

function savedText(shell: FakeNativeShell): { defaultPath: string; content: string; filters: unknown } {
  const saves = shell.calls.filter((c) => c.command === "save_text_export");
  expect(saves).toHaveLength(1);
  return saves[0]!.args.payload as { defaultPath: string; content: string; filters: unknown };
}

beforeEach(() => {
  removeNativeShell();
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(MOMENT);
});

afterEach(() => {
  vi.unstubAllGlobals();
  removeNativeShell();
});

describe("exportSettings", () => {
  it("writes the settings with their web defaults when nothing is stored", async () => {
    const shell = shellWithStore().answer("save_text_export", "/home/user/s.json");
    await expect(createExports(sources()).exportSettings()).resolves.toEqual({
      canceled: false,
      filePath: "/home/user/s.json",
    });

    const saved = savedText(shell);
    expect(saved.defaultPath).toBe("murla-settings-2026-03-04T05-06-07-000Z.json");
    expect(saved.filters).toEqual([{ name: "JSON Files", extensions: ["json"] }]);
    expect(saved.content).toBe(
      [
        "{",
        '  "exportedAt": "2026-03-04T05:06:07.000Z",',
        '  "appSettings": {',
        '    "activePresetId": null,',
        '    "aiEnabled": true,',
        '    "hotwordLearning": null,',
        '    "overlayShowDuration": true,',
        '    "overlayWaveTheme": "black-rainbow",',
        '    "selectedMic": "",',
        '    "styleProfile": null,',
        '    "autoLaunch": false',
        "  },",
        '  "promptPresets": [',
        "    {",
        '      "id": "p1",',
        '      "name": "Default"',
        "    }",
        "  ],",
        '  "appPromptRules": [],',
        '  "userStats": {',
        '    "role": "writer"',
        "  },",
        '  "voiceTrigger": {',
        '    "active": true',
        "  }",
        "}",
      ].join("\n"),
    );
  });

  it("writes stored settings as stored and the start-at-login state", async () => {
    const shell = shellWithStore({
      activePresetId: "p2",
      aiEnabled: false,
      styleProfile: { tone: "formal" },
      selectedMic: "USB Mic",
    }).answer("get_auto_launch", true);
    await createExports(sources()).exportSettings();
    expect(JSON.parse(savedText(shell).content).appSettings).toEqual({
      activePresetId: "p2",
      aiEnabled: false,
      hotwordLearning: null,
      overlayShowDuration: true,
      overlayWaveTheme: "black-rainbow",
      selectedMic: "USB Mic",
      styleProfile: { tone: "formal" },
      autoLaunch: true,
    });
  });

  it("reads the seven settings first and the other sources only when all have answered", async () => {
    const shell = shellWithStore();
    const nextStoreGet = shell.hold("store_get");
    const loadPromptPresets = vi.fn(async () => []);
    const done = createExports(sources({ loadPromptPresets })).exportSettings();
    await settle();

    expect(shell.calls.map((c) => c.args.key)).toEqual([...SETTINGS_EXPORT_KEYS]);
    for (let i = 0; i < SETTINGS_EXPORT_KEYS.length - 1; i += 1) nextStoreGet().resolve(null);
    await settle();
    expect(shell.commands()).not.toContain("get_auto_launch");
    expect(loadPromptPresets).not.toHaveBeenCalled();

    nextStoreGet().resolve(null);
    await done;
    expect(shell.commands().filter((c) => c !== "store_get")).toEqual(["get_auto_launch", "save_text_export"]);
    expect(loadPromptPresets).toHaveBeenCalledTimes(1);
  });

  it("rejects with a failing setting read", async () => {
    const shell = installNativeShell().fail("store_get", "database is locked");
    await expect(createExports(sources()).exportSettings()).rejects.toBe("database is locked");
    expect(shell.commands()).not.toContain("save_text_export");
  });

  it("rejects with a failing trigger-key status", async () => {
    const shell = shellWithStore();
    const failure = new Error("trigger status unavailable");
    const exports = createExports(sources({ getVoiceTriggerStatus: async () => Promise.reject(failure) }));
    await expect(exports.exportSettings()).rejects.toBe(failure);
    expect(shell.commands()).not.toContain("save_text_export");
  });

  it("answers as a cancelled dialog in a plain browser", async () => {
    await expect(createExports(sources()).exportSettings()).resolves.toEqual({ canceled: true, filePath: null });
  });
});

describe("exportHotwords", () => {
  it("writes the backend's active hotwords and the hotword settings with their fallbacks", async () => {
    const fetchMock = stubFetch(async () => jsonResponse([{ word: "Murla" }, { word: "Vite" }]));
    const shell = shellWithStore({ manualHotwords: ["alpha"], hotwordLearning: { enabled: true } });
    await createExports(sources()).exportHotwords();

    expect(fetchMock.mock.calls).toEqual([[`${BASE_URL}/api/hotwords`, undefined]]);
    const saved = savedText(shell);
    expect(saved.defaultPath).toBe("murla-hotwords-2026-03-04T05-06-07-000Z.json");
    expect(saved.filters).toEqual([{ name: "JSON Files", extensions: ["json"] }]);
    expect(saved.content).toBe(
      [
        "{",
        '  "exportedAt": "2026-03-04T05:06:07.000Z",',
        '  "activeWords": [',
        "    {",
        '      "word": "Murla"',
        "    },",
        "    {",
        '      "word": "Vite"',
        "    }",
        "  ],",
        '  "builtinSetWords": {},',
        '  "builtinSetActive": {},',
        '  "customThemes": [],',
        '  "customThemeActive": {},',
        '  "manualHotwords": [',
        '    "alpha"',
        "  ],",
        '  "builtinHotwordSets": {},',
        '  "hotwordLearning": {',
        '    "enabled": true',
        "  }",
        "}",
      ].join("\n"),
    );
    expect(shell.calls.filter((c) => c.command === "store_get").map((c) => c.args.key)).toEqual([
      "builtinSetWords",
      "builtinSetActive",
      "customHotwordThemes",
      "customThemeActive",
      "manualHotwords",
      "builtinHotwordSets",
      "hotwordLearning",
    ]);
  });

  it.each<[string, () => Promise<Response>]>([
    ["an unreachable backend", async () => Promise.reject(new TypeError("Failed to fetch"))],
    ["a 404 status", async () => jsonResponse({ error: "not found" }, 404)],
    ["a 500 status", async () => jsonResponse([{ word: "x" }], 500)],
    ["a body that is not JSON", async () => new Response("<html>oops</html>", { status: 200 })],
  ])("exports an empty active list for %s", async (_name, answer) => {
    stubFetch(answer);
    const shell = shellWithStore().answer("save_text_export", "/tmp/h.json");
    await expect(createExports(sources()).exportHotwords()).resolves.toEqual({
      canceled: false,
      filePath: "/tmp/h.json",
    });
    expect(JSON.parse(savedText(shell).content).activeWords).toEqual([]);
  });

  it("rejects with a failing setting read even though the backend answered", async () => {
    stubFetch(async () => jsonResponse([]));
    installNativeShell().fail("store_get", "database is locked");
    await expect(createExports(sources()).exportHotwords()).rejects.toBe("database is locked");
  });
});

describe("fetchBackendJson", () => {
  it("fails with the status number for a status outside the success range", async () => {
    stubFetch(async () => jsonResponse({}, 503));
    await expect(fetchBackendJson(sources(), "/api/hotwords")).rejects.toThrow(new Error("API error: 503"));
  });

  it("requests the base URL followed directly by the path with the given options", async () => {
    const fetchMock = stubFetch(async () => jsonResponse({ ok: 1 }));
    const options: RequestInit = { method: "POST" };
    await expect(fetchBackendJson(sources(), "/api/x", options)).resolves.toEqual({ ok: 1 });
    expect(fetchMock.mock.calls).toEqual([[`${BASE_URL}/api/x`, options]]);
  });
});

describe("exportFullArchive", () => {
  interface FullPayload {
    defaultPath: string;
    files: Array<{ name: string; content: string }>;
  }

  function fullPayload(shell: FakeNativeShell): FullPayload {
    const saves = shell.calls.filter((c) => c.command === "save_full_export");
    expect(saves).toHaveLength(1);
    expect(Object.keys(saves[0]!.args)).toEqual(["payload"]);
    return saves[0]!.args.payload as FullPayload;
  }

  function archiveShell(): FakeNativeShell {
    const all = [{ id: "a" }, { id: "b", favorite: true }, { id: "c" }];
    return shellWithStore()
      .answer("history_list", (args: { query: { favoriteOnly?: boolean } }) =>
        args.query.favoriteOnly ? all.filter((r) => r.favorite) : all,
      )
      .answer("history_count", (args: { query: { favoriteOnly?: boolean } }) => (args.query.favoriteOnly ? 1 : 3))
      .answer("save_full_export", "/home/user/murla-export.zip");
  }

  it("sends the manifest and the four documents, in order, under the stamped archive name", async () => {
    stubFetch(async () => jsonResponse([{ word: "Murla" }, { word: "Vite" }]));
    const shell = archiveShell();
    await expect(createExports(sources()).exportFullArchive()).resolves.toEqual({
      canceled: false,
      filePath: "/home/user/murla-export.zip",
    });

    const payload = fullPayload(shell);
    expect(Object.keys(payload)).toEqual(["defaultPath", "files"]);
    expect(payload.defaultPath).toBe("murla-export-2026-03-04T05-06-07-000Z.zip");
    expect(payload.files.map((f) => f.name)).toEqual([
      "manifest.json",
      "history.json",
      "favorites.json",
      "settings.json",
      "hotwords.json",
    ]);
    expect(payload.files[0]!.content).toBe(
      [
        "{",
        '  "exportedAt": "2026-03-04T05:06:07.000Z",',
        '  "files": [',
        '    "history.json",',
        '    "favorites.json",',
        '    "settings.json",',
        '    "hotwords.json"',
        "  ],",
        '  "includesAudio": true,',
        '  "counts": {',
        '    "history": 3,',
        '    "favorites": 1,',
        '    "activeHotwords": 2',
        "  }",
        "}",
      ].join("\n"),
    );
    const [, history, favorites, settings, hotwords] = payload.files.map((f) => JSON.parse(f.content));
    expect(history).toMatchObject({
      filters: { keyword: "", favoriteOnly: false },
      total: 3,
      records: [{ id: "a" }, { id: "b" }, { id: "c" }],
    });
    expect(favorites).toMatchObject({ filters: { keyword: "", favoriteOnly: true }, total: 1, records: [{ id: "b" }] });
    expect(Object.keys(settings)).toEqual([
      "exportedAt",
      "appSettings",
      "promptPresets",
      "appPromptRules",
      "userStats",
      "voiceTrigger",
    ]);
    expect(hotwords.activeWords).toEqual([{ word: "Murla" }, { word: "Vite" }]);
    // Each archive entry is the same two-space text as the single exports.
    expect(payload.files[1]!.content).toBe(JSON.stringify(history, null, 2));
    expect(wire(shell.calls.filter((c) => c.command === "history_list").map((c) => c.args))).toBe(
      wire([{ query: {} }, { query: { favoriteOnly: true } }]),
    );
  });

  it.each<[string, () => Promise<Response>]>([
    ["an unreachable backend", async () => Promise.reject(new TypeError("Failed to fetch"))],
    ["an answer that is not a list", async () => jsonResponse({ words: ["a", "b"] })],
  ])("counts 0 active hotwords for %s", async (_name, answer) => {
    stubFetch(answer);
    const shell = archiveShell();
    await createExports(sources()).exportFullArchive();
    const manifest = JSON.parse(fullPayload(shell).files[0]!.content);
    expect(manifest.counts.activeHotwords).toBe(0);
    expect(manifest.includesAudio).toBe(true);
  });

  it.each<[string, unknown]>([
    ["null", null],
    ["the empty text", ""],
  ])("gives a cancelled result when the native side answers %s", async (_name, answer) => {
    stubFetch(async () => jsonResponse([]));
    archiveShell().answer("save_full_export", answer);
    await expect(createExports(sources()).exportFullArchive()).resolves.toEqual({ canceled: true, filePath: null });
  });

  it("rejects with the native error text", async () => {
    stubFetch(async () => jsonResponse([]));
    archiveShell().fail("save_full_export", "导出内容超过大小上限");
    await expect(createExports(sources()).exportFullArchive()).rejects.toBe("导出内容超过大小上限");
  });

  it("fails in a plain browser, where the native command is missing", async () => {
    stubFetch(async () => jsonResponse([]));
    await expect(createExports(sources()).exportFullArchive()).rejects.toThrow(SCRIPT_INTERFACE_MISSING);
  });
});
