import { useEffect, useMemo, useState } from "react";

/**
 * The chosen image files as data: addresses for their thumbnails: the page's
 * content-security policy lets images come from data: but not from blob:,
 * so a file is read whole as the list changes. A file not read yet has no
 * address, and neither has one above `maxBytes`, which is refused anyway.
 */
export function useImageThumbnails(files: readonly File[], maxBytes: number): readonly (string | undefined)[] {
  const [read, setRead] = useState<ReadonlyMap<File, string>>(new Map());
  useEffect(() => {
    const readers = files
      .filter((file) => file.size <= maxBytes)
      .map((file) => {
        const reader = new FileReader();
        reader.onload = () => {
          const address = reader.result;
          if (typeof address !== "string") return;
          // Files no longer chosen are dropped with their addresses.
          setRead((old) => new Map([...old].filter(([kept]) => files.includes(kept))).set(file, address));
        };
        reader.readAsDataURL(file);
        return reader;
      });
    return () => {
      for (const reader of readers) if (reader.readyState === FileReader.LOADING) reader.abort();
    };
  }, [files, maxBytes]);
  return useMemo(() => files.map((file) => read.get(file)), [files, read]);
}
