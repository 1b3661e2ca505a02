import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { cn } from "../cn";
import { containsPoint, placeTooltip, TOOLTIP_HOVER_CHECK_MS, type TooltipPosition } from "./tooltip-placement";

export interface TooltipProps {
  /** The label; nothing is shown when it is empty. */
  readonly content: ReactNode;
  readonly children?: ReactNode;
  readonly className?: string;
  /** Shows the label whatever the pointer does. */
  readonly forceVisible?: boolean;
}

// Until it has been measured, a label waits outside the window.
const OFF_SCREEN: TooltipPosition = { top: -10000, left: -10000 };

/**
 * Wraps its children in a span and shows a floating label for them while the
 * pointer is over them (or while forceVisible is set). The label is rendered
 * into the page body, above everything, and ignores the pointer.
 */
export function Tooltip({ content, children, className, forceVisible = false }: TooltipProps) {
  const anchorRef = useRef<HTMLSpanElement>(null);
  const labelRef = useRef<HTMLDivElement>(null);
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const [hovered, setHovered] = useState(false);
  const [position, setPosition] = useState<TooltipPosition>(OFF_SCREEN);

  const hasContent = content !== undefined && content !== null && content !== false && content !== "";
  const visible = hasContent && (hovered || forceVisible);

  // Each showing: start off screen, then measure and place before the browser paints.
  useLayoutEffect(() => {
    if (!visible) {
      setPosition(OFF_SCREEN);
      return;
    }
    const anchor = anchorRef.current;
    const label = labelRef.current;
    if (!anchor || !label) return;
    const box = anchor.getBoundingClientRect();
    const size = label.getBoundingClientRect();
    setPosition(placeTooltip(box, size, window.innerWidth));
  }, [visible]);

  // While shown by the pointer: follow it, and hide once it is no longer over the element.
  useEffect(() => {
    if (!visible || !hovered) return;
    const onMove = (event: globalThis.MouseEvent) => {
      pointer.current = { x: event.clientX, y: event.clientY };
    };
    document.addEventListener("mousemove", onMove, true);
    const timer = window.setInterval(() => {
      const anchor = anchorRef.current;
      const at = pointer.current;
      if (!anchor || !anchor.isConnected || (at && !containsPoint(anchor.getBoundingClientRect(), at.x, at.y))) {
        setHovered(false);
      }
    }, TOOLTIP_HOVER_CHECK_MS);
    return () => {
      document.removeEventListener("mousemove", onMove, true);
      window.clearInterval(timer);
    };
  }, [visible, hovered]);

  const onMouseEnter = (event: MouseEvent<HTMLSpanElement>) => {
    pointer.current = { x: event.clientX, y: event.clientY };
    setHovered(true);
  };
  const onLeaveOrPress = () => setHovered(false);

  return (
    <span
      ref={anchorRef}
      className={cn("inline-flex", className)}
      onMouseEnter={onMouseEnter}
      onMouseLeave={onLeaveOrPress}
      onMouseDown={onLeaveOrPress}
    >
      {children}
      {visible &&
        createPortal(
          <div
            ref={labelRef}
            role="tooltip"
            data-murla-tooltip=""
            style={{ top: position.top, left: position.left }}
            className="pointer-events-none fixed z-[9999] rounded-md bg-foreground px-[10px] py-[6px] text-xs text-background shadow-lg"
          >
            {content}
          </div>,
          document.body,
        )}
    </span>
  );
}
