import type { ComponentPropsWithRef } from "react";
import { cn } from "../cn";

export type ButtonVariant = "default" | "destructive" | "outline" | "secondary" | "ghost" | "link";
export type ButtonSize = "default" | "sm" | "lg" | "icon";

const BASE =
  "inline-flex items-center justify-center gap-2 whitespace-nowrap rounded-md text-sm font-medium transition-colors " +
  "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 " +
  "focus-visible:ring-offset-background disabled:pointer-events-none disabled:opacity-50";

/** Classes of each button variant. */
export const BUTTON_VARIANT_CLASSES: Readonly<Record<ButtonVariant, string>> = Object.freeze({
  default: "bg-primary text-primary-foreground hover:bg-primary/90",
  destructive: "bg-destructive text-destructive-foreground hover:bg-destructive/90",
  outline: "border border-input bg-background hover:bg-accent hover:text-accent-foreground",
  secondary: "bg-secondary text-secondary-foreground hover:bg-secondary/80",
  ghost: "hover:bg-accent hover:text-accent-foreground",
  link: "text-primary underline-offset-4 hover:underline",
});

/** Classes of each button size. */
export const BUTTON_SIZE_CLASSES: Readonly<Record<ButtonSize, string>> = Object.freeze({
  default: "h-10 px-4 py-2",
  sm: "h-9 px-3",
  lg: "h-11 px-8",
  icon: "h-10 w-10",
});

export interface ButtonStyle {
  readonly variant?: ButtonVariant | undefined;
  readonly size?: ButtonSize | undefined;
  readonly className?: string | undefined;
}

/** The classes of a button, for elements that look like one (a link, for instance). */
export function buttonClassName({ variant = "default", size = "default", className }: ButtonStyle = {}): string {
  return cn(BASE, BUTTON_VARIANT_CLASSES[variant], BUTTON_SIZE_CLASSES[size], className);
}

export interface ButtonProps extends ComponentPropsWithRef<"button"> {
  readonly variant?: ButtonVariant;
  readonly size?: ButtonSize;
}

/** A button; every other property, the reference included, goes to the button element. */
export function Button({ variant, size, className, ...rest }: ButtonProps) {
  return <button className={buttonClassName({ variant, size, className })} {...rest} />;
}
