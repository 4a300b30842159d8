// The direction of the interface's imports (`npm run check:layers`); madge
// checks that there are no cycles (`npm run check:cycles`).
//
// The layers, lowest first. A module imports its own layer and the layers of a
// lower rank, never one of its rank or above: layers of one rank stand side by
// side and know nothing of each other.
//   0 shared    types, constants, ids and the log every layer writes to
//   1 bridge    the only code that talks to the native side
//   2 services  the shell client, the settings file, feature flags
//   3 store     slices, thunks, the shell-events middleware and its slots
//   4 hooks     the store and the shell client for components
//   4 widgets   shared widgets
//   5 tools     the developer panels the screens open
//   5 dialogs   one folder per dialog
//   6 screens   one folder per screen, the sidebar among them
//   7 app       the entry, the root that chooses the screen, the toasts
const SHARED = "^src/(types|constants|ids|log)\\.ts$";

const LAYERS = [
  { name: "shared", rank: 0, path: SHARED },
  { name: "bridge", rank: 1, path: "^src/bridge/" },
  { name: "services", rank: 2, path: "^src/services/" },
  { name: "store", rank: 3, path: "^src/store/" },
  { name: "hooks", rank: 4, path: "^src/hooks/" },
  { name: "widgets", rank: 4, path: "^src/widgets/" },
  { name: "tools", rank: 5, path: "^src/tools/" },
  { name: "dialogs", rank: 5, path: "^src/dialogs/" },
  { name: "screens", rank: 6, path: "^src/screens/" },
  { name: "app", rank: 7, path: "^src/[^/]+$", pathNot: SHARED },
];

const within = (layer) => ({ path: layer.path, ...(layer.pathNot ? { pathNot: layer.pathNot } : {}) });

const noImportUp = LAYERS.map((layer) => {
  const below = LAYERS.filter((other) => other.rank < layer.rank);
  const above = LAYERS.filter((other) => other !== layer && other.rank >= layer.rank);
  return {
    name: `${layer.name}-imports-no-layer-above`,
    comment: `${layer.name} imports ${below.map((other) => other.name).join(", ") || "no other layer"}`,
    severity: "error",
    from: within(layer),
    // The app's pattern takes in the shared files; those stay allowed.
    to: { path: above.map((other) => other.path), pathNot: [...below, layer].map((other) => other.path) },
  };
}).filter((rule) => rule.to.path.length > 0);

module.exports = {
  forbidden: [
    ...noImportUp,
    {
      name: "widgets-take-props",
      comment: "a shared widget is given what it shows; it reads neither the store nor the shell",
      severity: "error",
      from: { path: "^src/widgets/" },
      to: { path: ["^src/store/", "^src/services/"] },
    },
    {
      name: "components-call-the-shell-client",
      comment: "dialogs, screens and the app reach the native side through the shell client of src/services",
      severity: "error",
      from: { path: ["^src/dialogs/", "^src/screens/", "^src/[^/]+$"] },
      to: { path: "^src/bridge/" },
    },
    {
      name: "every-module-in-a-layer",
      comment: "a module that imports must stand in one of the layers above, so that its imports are checked",
      severity: "error",
      from: { path: "^src/", pathNot: LAYERS.map((layer) => layer.path) },
      to: {},
    },
    {
      name: "no-unresolved-import",
      comment: "an import that resolves to nothing cannot be checked",
      severity: "error",
      from: {},
      to: { couldNotResolve: true },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    // Type-only imports tie the layers as much as any other.
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
  },
};
