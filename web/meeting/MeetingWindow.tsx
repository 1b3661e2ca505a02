/**
 * The meeting window. Only its frame exists so far: the live meeting view
 * (segments, transcript, controls) is not built yet, and the window says so.
 */
export function MeetingWindow() {
  return (
    <main className="flex min-h-screen flex-col gap-2 bg-slate-50 p-6 text-slate-900 dark:bg-slate-900 dark:text-slate-100">
      <h1 className="text-xl font-semibold tracking-tight">会议窗口</h1>
      <p className="text-sm text-slate-600 dark:text-slate-400">会议实时视图尚未完成，这里暂时不显示会议内容。</p>
    </main>
  );
}
