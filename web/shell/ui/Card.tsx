import type { ComponentPropsWithRef } from "react";
import { cn } from "../cn";

// The card family: a glass panel with a header, a title and content. Every
// property goes on to its element.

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
