import type { ComponentPropsWithRef, ReactNode } from "react";
import { cn } from "../cn";

// The card family: a glass panel with a header, a title and content (every
// property goes on to its element), and the titled card the pages share.

export function Card({ className, ...rest }: ComponentPropsWithRef<"div">) {
  return (
    <div
      data-murla-glass="legacy-card"
      className={cn("murla-glass-panel text-card-foreground transition-colors duration-200", className)}
      {...rest}
    />
  );
}

export function CardHeader({ className, ...rest }: ComponentPropsWithRef<"div">) {
  return <div className={cn("flex flex-col gap-1.5 p-6", className)} {...rest} />;
}

export function CardTitle({ className, ...rest }: ComponentPropsWithRef<"h3">) {
  return <h3 className={cn("text-2xl font-semibold leading-none tracking-tight", className)} {...rest} />;
}

export function CardContent({ className, ...rest }: ComponentPropsWithRef<"div">) {
  return <div className={cn("p-6 pt-0", className)} {...rest} />;
}

/**
 * A card with a title, an optional note under it and its content below; the
 * data attributes go on to the card. A roomy card, one that holds a form,
 * spaces its parts a little wider.
 */
export function NotedCard({
  title,
  note,
  roomy = false,
  children,
  ...attributes
}: {
  readonly title: string;
  readonly note?: string;
  readonly roomy?: boolean;
  readonly children?: ReactNode;
} & Record<`data-${string}`, string>) {
  return (
    <Card {...attributes}>
      <CardContent className={roomy ? "space-y-4 pt-6" : "space-y-3 pt-6"}>
        <div>
          <h3 className="text-base font-semibold">{title}</h3>
          {note !== undefined && <p className="text-sm text-muted-foreground">{note}</p>}
        </div>
        {children}
      </CardContent>
    </Card>
  );
}
