// Loaded with a dynamic import: proves module chunks are served.
export const CHUNK_VALUE = "chunk loaded";
