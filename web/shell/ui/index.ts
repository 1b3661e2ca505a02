export * from "./Button";
export * from "./Card";
export * from "./glass";
export { useImageThumbnails } from "./image-thumbnails";
export * from "./PageHeader";
export * from "./Select";
export * from "./Switch";
export * from "./Tooltip";
export { placeTooltip, TOOLTIP_EDGE_MARGIN, TOOLTIP_GAP, TOOLTIP_HOVER_CHECK_MS } from "./tooltip-placement";
