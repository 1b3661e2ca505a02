import { Card, CardContent, PageHeader } from "../../shell/ui";

const LABELS = ["客户端不存云密钥", "不直连第三方模型", "后端统一审计"] as const;

/** Where AI processing happens: a fixed statement; the page reads and writes nothing. */
export function AiServicePage() {
  return (
    <div className="space-y-4">
      <PageHeader
        eyebrow="AI 数据边界"
        title="AI 供应商"
        description="Murla 内部版本由后端统一接入 AI 整理能力。客户端不保存第三方模型供应商密钥。"
      />
      <Card>
        <CardContent className="space-y-3 pt-6">
          <h3 className="text-base font-semibold">Murla API 托管</h3>
          <p className="text-sm text-muted-foreground">
            ASR 与 AI 整理都通过当前配置的 Murla API
            处理。模型、密钥、供应商策略应在内部后端配置，客户端只保留文本处理规则与本地历史。
          </p>
          <div className="flex flex-wrap gap-2">
            {LABELS.map((label) => (
              <span key={label} className="rounded-full bg-muted px-3 py-1 text-xs">
                {label}
              </span>
            ))}
          </div>
        </CardContent>
      </Card>
    </div>
  );
}
