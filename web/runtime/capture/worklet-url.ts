/// <reference types="vite/client" />
// Where the page loads "pcm-processor" from: the build emits the processor as
// its own script file of the app's origin and gives its URL here.
import url from "./pcm-processor.ts?worker&url";

export const PCM_PROCESSOR_URL: string = url;
