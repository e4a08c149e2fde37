import { readUpdaterEnabled } from "./host";

// Whether the shell offers self-updates. Read once, when this module loads:
// the page replaces `window.__QUORVEL__` with its connection record at its
// first server request, and the flag would be gone if it were read later.
export const updaterEnabled: boolean = readUpdaterEnabled(window.__QUORVEL__);
