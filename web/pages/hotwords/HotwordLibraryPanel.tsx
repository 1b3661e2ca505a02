import { Download, Folder, Plus, RotateCcw, Trash2, X } from "lucide-react";
import { useMemo, useState, type KeyboardEvent } from "react";
import {
  addTheme,
  addWordsToTheme,
  BUILTIN_HOTWORD_SETS,
  libraryHotwords,
  loadHotwordLibrary,
  removeTheme,
  removeWord,
  resetBuiltinSet,
  storeLibrary,
  storeSettings,
  toggleBuiltinSet,
  toggleCustomTheme,
  type HotwordLibrary,
  type LibraryChange,
} from "../../runtime/hotwords";
import { cn } from "../../shell/cn";
import { Button, GlassPanel, GlassToolbar, Switch } from "../../shell/ui";
import { pageExports } from "../export/bound";
import { LoadFailure } from "./LoadFailure";
import { useLoad } from "./loaded";

export const HOTWORD_LIMIT = 1000;

const EMPTY_LIBRARY: HotwordLibrary = {
  builtinSetWords: {},
  builtinSetActive: {},
  customThemes: [],
  customThemeActive: {},
};

const matches = (text: string, search: string) => text.toLowerCase().includes(search.toLowerCase());

function WordChips({
  words,
  disabled,
  onRemove,
}: {
  readonly words: readonly string[];
  readonly disabled: boolean;
  readonly onRemove: (word: string) => void;
}) {
  return (
    <div className="mt-3 flex flex-wrap gap-2">
      {words.map((word) => (
        <span
          key={word}
          className="inline-flex items-center gap-1 rounded-full border border-border px-2.5 py-1 text-xs"
        >
          {word}
          <button
            type="button"
            aria-label={`删除 ${word}`}
            disabled={disabled}
            onClick={() => onRemove(word)}
            className="rounded-full p-0.5 hover:bg-accent"
          >
            <X className="size-3" />
          </button>
        </span>
      ))}
    </div>
  );
}

/** The hotwords tab: the effective list, the user's themes and the built-in sets. */
export function HotwordLibraryPanel() {
  const [library, setLibrary] = useState<HotwordLibrary>(EMPTY_LIBRARY);
  const [themeInputs, setThemeInputs] = useState<Record<string, string>>({});
  const [newThemeName, setNewThemeName] = useState("");
  const [search, setSearch] = useState("");
  const [exportLine, setExportLine] = useState<string | null>(null);
  const { state, reload } = useLoad(loadHotwordLibrary, (loaded) => {
    setLibrary(loaded.library);
    // Defaults and the migrated legacy list are stored once they are shown.
    void storeSettings(loaded.writeBacks);
  });
  const editable = state.phase === "ready";
  const hotwords = useMemo(() => libraryHotwords(library), [library]);
  const effective = useMemo(() => new Set(hotwords), [hotwords]);
  const shownOf = (words: readonly string[]) => words.filter((word) => effective.has(word) && matches(word, search));

  const apply = (change: LibraryChange) => {
    if (!editable) return;
    setLibrary(change.library);
    if (change.stored.length > 0) void storeLibrary(change.library, change.stored);
  };

  const submitTheme = () => {
    const change = addTheme(library, newThemeName);
    apply(change);
    if (change.clearInput) setNewThemeName("");
  };
  const submitWords = (themeId: string) => {
    const change = addWordsToTheme(library, themeId, themeInputs[themeId] ?? "");
    apply(change);
    if (change.clearInput) setThemeInputs((inputs) => ({ ...inputs, [themeId]: "" }));
  };
  const dropTheme = (themeId: string) => {
    apply(removeTheme(library, themeId));
    setThemeInputs(({ [themeId]: _dropped, ...rest }) => rest);
  };
  const dropWord = (word: string) => apply(removeWord(library, word));

  const runExport = async () => {
    const result = await pageExports.exportHotwords();
    setExportLine(result.canceled ? "已取消导出。" : `已保存到 ${result.filePath ?? ""}`);
  };

  const searchMatchesNothing = search !== "" && !hotwords.some((word) => matches(word, search));

  return (
    <div className="space-y-4">
      <GlassToolbar className="flex flex-wrap items-center justify-between gap-3">
        <div>
          <div className="text-sm font-medium">识别增强词库</div>
          <div className="text-xs text-muted-foreground">
            当前 {hotwords.length} / {HOTWORD_LIMIT} 个热词
          </div>
        </div>
        <div className="flex items-center gap-2">
          {/* Not a search input: the engine's clear button in it is named in the engine's words. */}
          <input
            type="text"
            role="searchbox"
            aria-label="搜索热词"
            value={search}
            placeholder="搜索热词"
            onChange={(event) => setSearch(event.target.value)}
            className="h-9 rounded-md border border-input bg-background px-3 text-sm"
          />
          <Button variant="outline" size="icon" title="导出数据" aria-label="导出数据" onClick={() => void runExport()}>
            <Download className="size-4" />
          </Button>
        </div>
      </GlassToolbar>
      {exportLine !== null && <p className="text-xs text-muted-foreground">{exportLine}</p>}
      <p className="text-sm text-muted-foreground">热词可提升语音识别对专有名词和行业术语的准确率。</p>
      <GlassPanel className="flex items-center gap-3 p-4">
        <Folder className="size-4 shrink-0 text-muted-foreground" />
        <input
          value={newThemeName}
          disabled={!editable}
          placeholder="新建分类，例如：项目A / 医疗术语 / 会议术语"
          onChange={(event) => setNewThemeName(event.target.value)}
          onKeyDown={(event) => event.key === "Enter" && submitTheme()}
          className="h-9 min-w-0 flex-1 rounded-md border border-input bg-background px-3 text-sm"
        />
        <Button variant="outline" disabled={!editable || newThemeName.trim() === ""} onClick={submitTheme}>
          <Plus className="size-4" />
          添加
        </Button>
      </GlassPanel>

      {state.phase === "loading" && <p className="text-sm text-muted-foreground">加载中...</p>}
      {state.phase === "failed" && <LoadFailure title="无法读取热词" error={state.error} onRetry={reload} />}
      {editable && (
        <>
          {search === "" && hotwords.length === 0 && (
            <p className="text-sm text-muted-foreground">还没有热词，先新建热词分类或点击内置分类激活。</p>
          )}
          {searchMatchesNothing && <p className="text-sm text-muted-foreground">没有匹配的热词。</p>}
          {library.customThemes.map((theme) => {
            const active = library.customThemeActive[theme.id] === true;
            const shown = shownOf(theme.words);
            if (search !== "" && shown.length === 0 && !matches(theme.name, search)) return null;
            const input = themeInputs[theme.id] ?? "";
            const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
              if (event.key === "Enter" && !event.shiftKey) {
                event.preventDefault();
                submitWords(theme.id);
              }
            };
            return (
              <GlassPanel key={theme.id} className={cn("p-4", !active && "border-dashed opacity-70")}>
                <div className="flex items-center justify-between gap-3" data-hotword-card={theme.id}>
                  <div className="flex items-center gap-3">
                    <Switch
                      size="sm"
                      checked={active}
                      ariaLabel={`${active ? "停用" : "启用"}主题 ${theme.name}`}
                      onChange={() => apply(toggleCustomTheme(library, theme.id))}
                    />
                    <div>
                      <div className="text-sm font-medium">{theme.name}</div>
                      <div className="text-xs text-muted-foreground">
                        自定义 · {shown.length} / {theme.words.length} 词
                      </div>
                    </div>
                  </div>
                  <Button
                    variant="ghost"
                    size="icon"
                    title="删除分类"
                    aria-label={`删除主题 ${theme.name}`}
                    onClick={() => dropTheme(theme.id)}
                  >
                    <Trash2 className="size-4" />
                  </Button>
                </div>
                {active && (
                  <>
                    <div className="mt-3 flex items-start gap-2">
                      <textarea
                        rows={1}
                        value={input}
                        placeholder="添加热词（逗号、换行分隔）"
                        onChange={(event) =>
                          setThemeInputs((inputs) => ({ ...inputs, [theme.id]: event.target.value }))
                        }
                        onKeyDown={onKey}
                        className="min-h-9 min-w-0 flex-1 resize-none rounded-md border border-input bg-background px-3 py-2 text-sm"
                      />
                      <Button variant="outline" disabled={input.trim() === ""} onClick={() => submitWords(theme.id)}>
                        添加
                      </Button>
                    </div>
                    <WordChips words={shown} disabled={!editable} onRemove={dropWord} />
                  </>
                )}
              </GlassPanel>
            );
          })}
          {BUILTIN_HOTWORD_SETS.map((set) => {
            const active = library.builtinSetActive[set.id] === true;
            const words = library.builtinSetWords[set.id] ?? [];
            const shown = shownOf(words);
            if (search !== "" && shown.length === 0 && !matches(set.label, search)) return null;
            return (
              <GlassPanel key={set.id} className={cn("p-4", !active && "border-dashed opacity-70")}>
                <div className="flex items-center justify-between gap-3" data-hotword-card={set.id}>
                  <div className="flex items-center gap-3">
                    <Switch
                      size="sm"
                      checked={active}
                      ariaLabel={`${active ? "停用" : "启用"}主题 ${set.label}`}
                      onChange={() => apply(toggleBuiltinSet(library, set.id))}
                    />
                    <div>
                      <div className="text-sm font-medium">{set.label}</div>
                      <div className="text-xs text-muted-foreground">
                        {set.description} · {shown.length} / {words.length} 词
                      </div>
                    </div>
                  </div>
                  <Button variant="outline" size="sm" onClick={() => apply(resetBuiltinSet(library, set.id))}>
                    <RotateCcw className="size-4" /> 重置
                  </Button>
                </div>
                {active && <WordChips words={shown} disabled={!editable} onRemove={dropWord} />}
              </GlassPanel>
            );
          })}
        </>
      )}
    </div>
  );
}
